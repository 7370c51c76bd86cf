// The second-launch message on arbitrary bytes: the reader never crashes,
// takes nothing over the limit, and what it takes is written back as the
// same bytes; a message whose texts are UTF-8 is taken the same either way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/shell/app/launch_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto bytes = velmora::decode_launch(message, velmora::LaunchTexts::kBytes);
  const auto utf8 = velmora::decode_launch(message, velmora::LaunchTexts::kUtf8);
  if (utf8 && utf8 != bytes) std::abort();
  if (bytes) {
    if (size > velmora::kMaxLaunchMessage) std::abort();
    if (velmora::encode_launch(*bytes) != message) std::abort();
  }
  return 0;
}
