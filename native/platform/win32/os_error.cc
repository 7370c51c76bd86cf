// The system's error text from FormatMessageW (see native/platform/os_error.h).
#include "native/platform/os_error.h"

#include <windows.h>

#include "native/platform/win32/wide.h"

namespace velmora::platform {

int last_os_error() { return static_cast<int>(::GetLastError()); }

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (len != 0 && buffer != nullptr) message.assign(buffer, len);
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's messages end with CR LF (some with a space before it).
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'\t')) {
    message.pop_back();
  }
  std::string text = message.empty() ? "Unknown error" : win32::narrow_lossy(message);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora::platform
