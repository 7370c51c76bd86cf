#include "native/engine/yaml_escape.h"

#include <array>

#include "native/common/text.h"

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
  for (std::string_view::size_type i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC2\x85") || rest.starts_with("\xE2\x80\xA8") ||
        rest.starts_with("\xE2\x80\xA9")) {
      return true;
    }
  }
  return false;
}

}  // namespace velmora
