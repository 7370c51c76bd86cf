// Unicode text helpers shared by every module: trimming, lower-casing and the
// UTF-8 validity check. Tables come from scripts/gen_unicode_tables.py
// (checked in as unicode_tables.inc; Unicode 15.0).
//
// Invalid UTF-8: `trim` and the lower-casing functions never fail; every byte
// that does not start a well-formed sequence is passed through unchanged
// (never treated as white space, never case-mapped). Callers that must refuse
// such input check `validate_utf8` first.
//
// Thread rules: pure functions over immutable tables.
#pragma once

#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora {

// Removes characters with the Unicode White_Space property at both ends
// (ASCII space, tab, line ends, NBSP, U+3000 ideographic space, ...).
// Returns a slice of s: keep s alive while using it.
std::string_view trim(std::string_view s);

// Full Unicode lower-casing: simple mappings, the unconditional SpecialCasing
// mappings ("İ" -> "i̇") and Final_Sigma for U+03A3; no language rules.
std::string to_lower_unicode(std::string_view s);
// The same, appended to `out`.
void append_lower_unicode(std::string& out, std::string_view s);

// Lower-cases A-Z only; every other byte is unchanged.
std::string to_lower_ascii(std::string_view s);

// a == b once both are lower-cased by to_lower_ascii.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Ok for well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF);
// otherwise the message the user reads for "not valid UTF-8", naming the
// offset of the first bad byte.
[[nodiscard]] Status validate_utf8(std::string_view s);

// Length of the well-formed UTF-8 sequence at the start of s (1..4), or 0
// when s is empty or does not start with one. Decoded code point in *cp.
size_t decode_utf8(std::string_view s, char32_t* cp);

// Appends the UTF-8 form of cp (which must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

// Bytes decoded as UTF-8 with every maximal ill-formed subsequence replaced
// by U+FFFD, as the WHATWG Encoding Standard's decoder does.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace velmora
