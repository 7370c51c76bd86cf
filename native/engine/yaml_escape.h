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

// True when the text holds a character that would end or break a YAML line:
// U+0000..U+001F and U+007F, and the Unicode line ends U+0085, U+2028 and
// U+2029, which the engine's YAML reader also takes for line breaks.
bool has_yaml_control_character(std::string_view text);

}  // namespace velmora
