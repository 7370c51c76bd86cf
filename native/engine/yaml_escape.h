// Making profile texts safe to place into the mihomo YAML template.
//
// Thread rules: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Doubles every backslash, then puts a backslash before every double quote.
// Nothing else changes.
std::string yaml_escape(std::string_view text);

// The text as a YAML value at the end of a template line: as it is when YAML
// reads it back as the same text, otherwise in double quotes with
// yaml_escape. Digit-only short ids, "true", "a: b" or "x #y" would otherwise
// reach the engine as a number, a boolean, a broken line or a cut value.
// An empty text stays empty.
std::string yaml_value(std::string_view text);

// True when the text holds a character that would end or break a YAML line:
// U+0000..U+001F and U+007F, and the Unicode line ends U+0085, U+2028 and
// U+2029, which the engine's YAML reader also takes for line breaks.
bool has_yaml_control_character(std::string_view text);

}  // namespace velmora
