// Starting the update installer on Windows (see native/platform/installer.h).
#include "native/platform/installer.h"

namespace velmora::platform {

std::string_view update_platform_key() { return "windows-x86_64"; }

Result<ChildProcess> start_installer(const std::filesystem::path& installer) {
  return spawn_with_null_streams(installer, {"/PASSIVE"});
}

}  // namespace velmora::platform
