// The start-at-login entry of the current user: one entry that starts the
// program's executable alone, without arguments.
//
// Windows: the value `name` under the current user's
// "Software\Microsoft\Windows\CurrentVersion\Run" key, holding the quoted
// executable path. Host: the XDG autostart file "<id>.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
//
// Errors carry the system's text. Thread rules: thread-safe; nothing cached.
#pragma once

#include <filesystem>
#include <string_view>

#include "native/common/result.h"

namespace velmora::platform {

struct AutostartEntry {
  std::string_view id;    // the host file's name
  std::string_view name;  // the Windows value's name, the host entry's Name
  std::filesystem::path executable;
};

[[nodiscard]] Result<bool> autostart_is_enabled(const AutostartEntry& entry);
// Writes (or rewrites) the entry.
[[nodiscard]] Status autostart_enable(const AutostartEntry& entry);
// Removes the entry; a missing one is no error.
[[nodiscard]] Status autostart_disable(const AutostartEntry& entry);

}  // namespace velmora::platform
