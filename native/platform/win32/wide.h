// UTF-8 <-> UTF-16 at the boundary of the wide Windows APIs, on top of the
// OS-independent converters of utf16.h (wchar_t is UTF-16 on Windows).
//
// Thread rules: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/platform/utf16.h"

namespace velmora::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

// UTF-8 to UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
inline std::wstring widen(std::string_view utf8) {
  const std::u16string w = utf8_to_utf16(utf8);
  return std::wstring(reinterpret_cast<const wchar_t*>(w.data()), w.size());
}

inline std::u16string_view as_utf16(std::wstring_view wide) {
  return {reinterpret_cast<const char16_t*>(wide.data()), wide.size()};
}

// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate.
inline std::optional<std::string> narrow(std::wstring_view wide) { return utf16_to_utf8(as_utf16(wide)); }

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
inline std::string narrow_lossy(std::wstring_view wide) { return utf16_to_utf8_lossy(as_utf16(wide)); }

}  // namespace velmora::platform::win32
