#include "native/engine/yaml_escape.h"

#include <array>

#include "native/common/text.h"
#include "native/common/url.h"

namespace velmora {

std::string yaml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts the digits and underscores at `i`, advancing past them.
size_t skip_digits(std::string_view t, size_t& i) {
  const size_t start = i;
  while (i < t.size() && (is_digit(t[i]) || t[i] == '_')) ++i;
  return i - start;
}

// Integers and floats as the engine's YAML reader resolves them, plus dates.
bool reads_as_number_or_date(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && std::string_view("xXoObB").find(t[1]) != std::string_view::npos) {
    return true;  // 0x1f, 0o17, 0b101 (their digits are letters and digits anyway)
  }
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size() || !is_digit(t[i])) return false;
  const size_t first_run = skip_digits(t, i);
  if (first_run == 4 && i < t.size() && t[i] == '-') return true;  // 2026-12-17…
  if (i < t.size() && t[i] == '.') {
    ++i;
    skip_digits(t, i);
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (skip_digits(t, i) == 0) return false;
  }
  return i == t.size();
}

bool reads_as_bool_or_null(std::string_view t) {
  static constexpr std::array<std::string_view, 11> kWords{
      "true", "false", "yes", "no", "on", "off", "y", "n", "null", "nan", "inf"};
  const std::string lower = to_lower_ascii(t);
  for (std::string_view w : kWords) {
    if (lower == w) return true;
  }
  return false;
}

bool is_plain_safe(std::string_view t) {
  if (!is_alnum(t.front()) || t.back() == ':') return false;
  for (char c : t) {
    if (!is_alnum(c) && std::string_view("._-/+=:").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return !reads_as_number_or_date(t) && !reads_as_bool_or_null(t);
}

}  // namespace

std::string yaml_value(std::string_view text) {
  if (text.empty() || is_plain_safe(text)) return std::string(text);
  return "\"" + yaml_escape(text) + "\"";
}

bool has_yaml_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    const size_t n = decode_utf8(text.substr(i), &cp);
    if (n == 0) return true;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
        cp == 0xFFFE || cp == 0xFFFF) {
      return true;
    }
    i += n;
  }
  return false;
}

namespace {

std::string_view strip_spaces(std::string_view v) {
  const size_t begin = v.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return v.substr(begin, v.find_last_not_of(' ') - begin + 1);
}

// Decimal digits without a leading zero, at most `max`.
bool is_decimal(std::string_view t, unsigned max) {
  if (t.empty() || t.size() > 3 || (t.size() > 1 && t[0] == '0')) return false;
  unsigned value = 0;
  for (char c : t) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= max;
}

bool is_ipv4_address(std::string_view t) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = t.find('.');
    if ((dot == std::string_view::npos) != (part == 3)) return false;
    if (!is_decimal(t.substr(0, dot), 255)) return false;
    if (part < 3) t.remove_prefix(dot + 1);
  }
  return true;
}

}  // namespace

bool is_plain_domain(std::string_view value) {
  const std::string_view name = strip_spaces(value);
  if (name.empty() || has_yaml_control_character(name)) return false;
  for (size_t i = 0; i < name.size();) {
    char32_t cp;
    const size_t n = decode_utf8(name.substr(i), &cp);
    const bool fits = cp < 0x80 ? is_alnum(static_cast<char>(cp)) || cp == '-' || cp == '_' ||
                                      cp == '.'
                                : !trim(name.substr(i, n)).empty();  // no Unicode blanks
    if (!fits) return false;
    i += n;
  }
  return true;
}

bool is_cidr(std::string_view value) {
  const std::string_view block = strip_spaces(value);
  const size_t slash = block.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view address = block.substr(0, slash);
  const std::string_view length = block.substr(slash + 1);
  if (is_ipv4_address(address)) return is_decimal(length, 32);
  return is_ipv6_address(address) && is_decimal(length, 128);
}

bool is_plain_process_name(std::string_view value) {
  return !value.empty() && trim(value).size() == value.size() &&
         !has_yaml_control_character(value) && value.find_first_of(",#:") == std::string_view::npos;
}

}  // namespace velmora
