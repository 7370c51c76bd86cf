// What the operating system hands the process: environment variables, the
// temporary folder, the process's own executable, its working folder and its
// command-line arguments.
//
// Texts are UTF-8. Values that name files are also offered as
// std::filesystem::path, taken unchanged from the OS (no round trip through
// UTF-8, so a Windows path that is not valid UTF-16 still works).
//
// Thread rules: the getters may be called from any thread. set_env/unset_env
// change the process environment and must not race with other environment
// access (tests call them from the test thread only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora::platform {

// The value of an environment variable as UTF-8; nullopt when it is not set
// or its value is not valid Unicode (UTF-16 on Windows, UTF-8 on the host).
// A variable set to the empty text gives "".
std::optional<std::string> env_var(std::string_view name);

// The value of an environment variable unchanged, as an OS path; nullopt when
// it is not set. No validation and no normalisation.
std::optional<std::filesystem::path> env_path(std::string_view name);

// Sets or removes an environment variable of this process (inherited by child
// processes started afterwards). Errors carry the system's error text.
Status set_env(std::string_view name, std::string_view value);
Status unset_env(std::string_view name);

// The system's temporary folder: Windows GetTempPath2W/GetTempPathW; on the
// host $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// The per-user data folder's name and path (the path is not created here):
// APP_DATA_DIR_NAME inside the folder that LOCALAPPDATA names, its value
// taken unchanged, when the variable is set. Otherwise inside temp_dir() on
// Windows; on the host inside the XDG data home ($XDG_DATA_HOME when set to
// an absolute path, else $HOME/.local/share when HOME is set), else
// inside temp_dir().
inline constexpr std::string_view APP_DATA_DIR_NAME = "VelmoraVPN";
std::filesystem::path user_data_dir();

// user_data_dir(), created with its parents on every call; the error text is
// "Не удалось создать app dir: " and the system's message.
[[nodiscard]] Result<std::filesystem::path> app_data_dir();

// The user's home folder as programs written in Go find it: the value of
// USERPROFILE on Windows, of HOME on the host, unchanged; nullopt when it is
// not set or empty.
std::optional<std::filesystem::path> user_home_dir();

// The full path of the running executable.
Result<std::filesystem::path> current_exe();

// The process's working folder.
Result<std::filesystem::path> current_dir();

// The process's command-line arguments as the OS gave them at start, the
// program's own path (argv[0]) first, as UTF-8 texts. The same on every call.
// Windows: CommandLineToArgvW(GetCommandLineW()), invalid UTF-16 replaced by
// U+FFFD. Host: /proc/self/cmdline, bytes unchanged.
std::vector<std::string> command_line_args();

}  // namespace velmora::platform
