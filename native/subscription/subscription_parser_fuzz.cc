// Parses any body as a subscription, as the download hands it over (bytes
// made UTF-8 first). Every profile it accepts must be writable as a server
// list item and carry an id; any rule pack goes to a scratch data folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/subscription/server_list.h"
#include "native/subscription/service_http.h"
#include "native/subscription/subscription_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / "velmora-subscription-fuzz";
  std::filesystem::create_directories(scratch);
  if (!velmora::platform::set_env("LOCALAPPDATA", scratch.string())) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body =
      velmora::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  velmora::Result<std::vector<velmora::VlessProfile>> profiles = velmora::parse_subscription_body(body);
  if (!profiles) {
    if (profiles.error().empty()) std::abort();
    return 0;
  }
  if (profiles->empty()) std::abort();
  for (const velmora::ServerListItem& item : velmora::collect_server_list_items(*profiles)) {
    if (item.id.empty() || !velmora::serialize_server_list_item(item)) std::abort();
  }
  return 0;
}
