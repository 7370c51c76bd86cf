// The process's environment, folders and arguments as Windows gives them
// (see native/platform/environment.h).
#include "native/platform/environment.h"

#include <windows.h>
#include <shellapi.h>

#include "native/platform/os_error.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {
namespace {

// Calls `get(buffer, size)`, a Windows getter that returns the length written
// (without the NUL) or the size needed (with it) when the buffer is too
// small, and 0 on failure. nullopt on failure.
template <typename Getter>
std::optional<std::wstring> get_wide(Getter get) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = get(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);
  }
}

std::optional<std::wstring> raw_env(std::string_view name) {
  const std::wstring wname = win32::widen(name);
  return get_wide([&](wchar_t* buf, DWORD size) { return ::GetEnvironmentVariableW(wname.c_str(), buf, size); });
}

using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (Windows 11 and newer builds of 10) where the system has it.
GetTempPath2WFn get_temp_path2() {
  static const GetTempPath2WFn fn = [] {
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel == nullptr
               ? nullptr
               : reinterpret_cast<GetTempPath2WFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")));
  }();
  return fn;
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  auto value = raw_env(name);
  if (!value) return std::nullopt;
  return win32::narrow(*value);
}

std::optional<std::filesystem::path> env_path(std::string_view name) {
  auto value = raw_env(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

Status set_env(std::string_view name, std::string_view value) {
  if (!::SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str())) {
    return Err(os_error_text(last_os_error()));
  }
  return Ok();
}

Status unset_env(std::string_view name) {
  if (!::SetEnvironmentVariableW(win32::widen(name).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return Err(os_error_text(last_os_error()));
  }
  return Ok();
}

std::filesystem::path temp_dir() {
  const GetTempPath2WFn temp2 = get_temp_path2();
  auto path = get_wide([&](wchar_t* buf, DWORD size) {
    return temp2 != nullptr ? temp2(size, buf) : ::GetTempPathW(size, buf);
  });
  // GetTempPathW falls back to the Windows folder itself and does not fail
  // short of a broken process; keep a usable path even then.
  if (!path || path->empty()) return std::filesystem::path(L"C:\\Windows\\Temp\\");
  return std::filesystem::path(std::move(*path));
}

std::filesystem::path user_data_dir() {
  std::filesystem::path base = env_path("LOCALAPPDATA").value_or(temp_dir());
  return base / APP_DATA_DIR_NAME;
}

Result<std::filesystem::path> current_exe() {
  // GetModuleFileNameW truncates instead of asking for more room.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Err(os_error_text(last_os_error()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> current_dir() {
  auto dir = get_wide([](wchar_t* buf, DWORD size) { return ::GetCurrentDirectoryW(size, buf); });
  if (!dir) return Err(os_error_text(last_os_error()));
  return std::filesystem::path(std::move(*dir));
}

std::vector<std::string> command_line_args() {
  static const std::vector<std::string> args = [] {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (argv == nullptr) return out;
    for (int i = 0; i < count; ++i) out.push_back(win32::narrow_lossy(argv[i]));
    ::LocalFree(argv);
    return out;
  }();
  return args;
}

}  // namespace velmora::platform
