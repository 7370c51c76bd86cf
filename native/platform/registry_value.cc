// The OS-independent half of registry.h: names, and the byte forms of values.
#include <array>
#include <utility>

#include "native/common/text.h"
#include "native/platform/registry.h"
#include "native/platform/utf16.h"

namespace velmora::platform {
namespace {

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 8> kTypeNames = {{
    {reg_type::kNone, "REG_NONE"},
    {reg_type::kSz, "REG_SZ"},
    {reg_type::kExpandSz, "REG_EXPAND_SZ"},
    {reg_type::kBinary, "REG_BINARY"},
    {reg_type::kDword, "REG_DWORD"},
    {reg_type::kDwordBigEndian, "REG_DWORD_BIG_ENDIAN"},
    {reg_type::kMultiSz, "REG_MULTI_SZ"},
    {reg_type::kQword, "REG_QWORD"},
}};

std::u16string utf16le_units(std::string_view bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return units;
}

void append_utf16le(std::string& out, std::u16string_view units) {
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
}

}  // namespace

std::string_view registry_root_name(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::kCurrentUser: return "HKEY_CURRENT_USER";
    case RegistryRoot::kLocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::kClassesRoot: return "HKEY_CLASSES_ROOT";
  }
  return {};
}

std::optional<RegistryRoot> parse_registry_root(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, RegistryRoot>, 3> kShort = {{
      {"HKCU", RegistryRoot::kCurrentUser},
      {"HKLM", RegistryRoot::kLocalMachine},
      {"HKCR", RegistryRoot::kClassesRoot},
  }};
  for (const auto& [short_name, root] : kShort) {
    const std::string lower = to_lower_ascii(name);
    if (lower == to_lower_ascii(short_name) || lower == to_lower_ascii(registry_root_name(root))) {
      return root;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> registry_type_name(std::uint32_t type) {
  for (const auto& [t, name] : kTypeNames) {
    if (t == type) return name;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_registry_type(std::string_view name) {
  for (const auto& [t, n] : kTypeNames) {
    if (n == name) return t;
  }
  return std::nullopt;
}

std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != reg_type::kSz && value.type != reg_type::kExpandSz &&
      value.type != reg_type::kMultiSz) {
    return std::nullopt;
  }
  std::string text = utf16_to_utf8_lossy(utf16le_units(value.bytes));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == reg_type::kMultiSz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

std::optional<std::vector<std::string>> registry_multi_text(const RegistryValue& value) {
  if (value.type != reg_type::kMultiSz) return std::nullopt;
  std::vector<std::string> items;
  const std::u16string units = utf16le_units(value.bytes);
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    if (end == start) break;  // the empty string ends the list
    items.push_back(utf16_to_utf8_lossy(std::u16string_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

std::optional<std::uint32_t> registry_dword(const RegistryValue& value) {
  if (value.bytes.size() != 4) return std::nullopt;
  std::uint32_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value.bytes[i]);
  if (value.type == reg_type::kDword) return b[0] | (b[1] << 8) | (b[2] << 16) | (b[3] << 24);
  if (value.type == reg_type::kDwordBigEndian) {
    return b[3] | (b[2] << 8) | (b[1] << 16) | (b[0] << 24);
  }
  return std::nullopt;
}

RegistryValue registry_text_value(std::string_view utf8, std::uint32_t type) {
  RegistryValue value{type, {}};
  append_utf16le(value.bytes, utf8_to_utf16(utf8));
  value.bytes.append(2, '\0');
  return value;
}

RegistryValue registry_multi_text_value(const std::vector<std::string>& utf8) {
  RegistryValue value{reg_type::kMultiSz, {}};
  for (const std::string& item : utf8) {
    append_utf16le(value.bytes, utf8_to_utf16(item));
    value.bytes.append(2, '\0');
  }
  value.bytes.append(2, '\0');
  return value;
}

RegistryValue registry_dword_value(std::uint32_t number, std::uint32_t type) {
  RegistryValue value{type, std::string(4, '\0')};
  for (int i = 0; i < 4; ++i) {
    const int shift = type == reg_type::kDwordBigEndian ? 8 * (3 - i) : 8 * i;
    value.bytes[i] = static_cast<char>((number >> shift) & 0xFF);
  }
  return value;
}

}  // namespace velmora::platform
