#include "native/platform/installer.h"

#include <system_error>

#include "native/platform/os_error.h"

namespace velmora::platform {

std::string_view update_platform_key() { return "linux-x86_64"; }

Result<ChildProcess> start_installer(const std::filesystem::path& installer) {
  std::error_code ec;
  std::filesystem::permissions(installer, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add, ec);
  if (ec) return Err(os_error_text(ec.value()));
  return spawn_with_null_streams(installer, {});
}

}  // namespace velmora::platform
