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

// True when the text holds a character that would end or break a YAML line,
// or that YAML cannot carry at all: U+0000..U+001F, U+007F..U+009F (U+0085
// is a line end), the line ends U+2028 and U+2029, U+FFFE, U+FFFF, and bytes
// that are not UTF-8. The engine refuses a whole file for any of them.
bool has_yaml_control_character(std::string_view text);

// Values of the engine's comma-separated rule lines ("DOMAIN,<value>,DIRECT"):
// anything else could add a field (","), cut the rule (" #") or turn the
// line into a map (": "), and the engine would refuse or misread the file.
// Spaces around a value are allowed: the engine trims them.
//
// A domain name: letters, digits, "-", "_" and "." (non-ASCII letters too).
bool is_plain_domain(std::string_view value);
// An IPv4 or IPv6 address block as "address/length", in the strict form.
bool is_cidr(std::string_view value);
// A process name: no ",", "#" or ":", no white space at either end.
bool is_plain_process_name(std::string_view value);

}  // namespace velmora
