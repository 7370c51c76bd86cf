// Starting a downloaded (and already verified) update installer, and the
// name under which the release manifest lists this platform's build.
//
// Thread rules: may be called from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "native/common/result.h"
#include "native/platform/process.h"

namespace velmora::platform {

// "windows-x86_64" on Windows, "linux-x86_64" on the host.
std::string_view update_platform_key();

// Starts the installer in passive mode, not waited for: on Windows the file
// with "/PASSIVE"; on the host the file itself as a child process (made
// executable for its owner first).
[[nodiscard]] Result<ChildProcess> start_installer(const std::filesystem::path& installer);

}  // namespace velmora::platform
