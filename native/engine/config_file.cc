#include "native/engine/config_file.h"

#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"

namespace velmora {

bool is_usable_flow(const std::optional<std::string>& flow) {
  return flow && !trim(*flow).empty();
}

Result<std::filesystem::path> write_config_file(
    std::string_view file_name, std::string_view write_error_prefix,
    const std::function<Result<std::string>()>& render) {
  Result<std::filesystem::path> dir = platform::app_data_dir();
  if (!dir) return dir.err();
  std::filesystem::path path = *dir / std::string(file_name);
  Result<std::string> text = render();
  if (!text) return text.err();
  // Written through a temporary file renamed over the old one: a failed write
  // keeps the previous configuration whole instead of a truncated one.
  Status written = platform::write_file(path, *text);
  if (!written) return Err(std::string(write_error_prefix) + written.error());
  return path;
}

}  // namespace velmora
