// The system's error text from FormatMessageW (see native/platform/os_error.h).
#include "native/platform/os_error.h"

#include <windows.h>

#include <cstdio>

#include "native/platform/win32/hresult_text.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {
namespace {

// The message of `code` from the system's table, or from a module's own;
// empty when there is none.
std::wstring format_message(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD len = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (len != 0 && buffer != nullptr) message.assign(buffer, len);
  if (buffer != nullptr) ::LocalFree(buffer);
  // The messages end with CR LF (some with a space before it).
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' ||
                              message.back() == L'\t')) {
    message.pop_back();
  }
  return message;
}

// The HTTP errors (12000-12999) have their texts in winhttp.dll on Windows
// and in wininet.dll under Wine, not in the system's table.
HMODULE message_module(const wchar_t* name) {
  return ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

int last_os_error() { return static_cast<int>(::GetLastError()); }

std::string os_error_text(int code) {
  const DWORD saved = ::GetLastError();
  const auto c = static_cast<DWORD>(code);
  std::wstring message = format_message(c, nullptr);
  if (message.empty() && c >= 12000 && c < 13000) {
    static const HMODULE winhttp = message_module(L"winhttp.dll");
    static const HMODULE wininet = message_module(L"wininet.dll");
    for (HMODULE m : {winhttp, wininet}) {
      if (message.empty() && m != nullptr) message = format_message(c, m);
    }
  }
  ::SetLastError(saved);
  const std::string text = message.empty() ? "Unknown error" : win32::narrow_lossy(message);
  return text + " (os error " + std::to_string(code) + ")";
}

namespace win32 {

std::string hresult_text(long hr) {
  const auto code = static_cast<DWORD>(hr);
  if (HRESULT_FACILITY(code) == FACILITY_WIN32 && (code & 0x80000000U) != 0) {
    return os_error_text(static_cast<int>(HRESULT_CODE(code)));
  }
  std::wstring message = format_message(code, nullptr);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
  return (message.empty() ? std::string("Unknown error") : narrow_lossy(message)) + " (HRESULT " + hex + ")";
}

}  // namespace win32
}  // namespace velmora::platform
