// UTF-8 <-> UTF-16 conversion for the wide Windows APIs and for registry
// texts (stored as UTF-16LE on every OS). UTF-8 checks: native/common/text.h.
//
// Thread rules: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// UTF-8 to UTF-16; each byte that does not start a well-formed UTF-8
// sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view utf16);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view utf16);

}  // namespace velmora::platform
