// The host stand-in for the registry: one JSON file (README.md, "Host
// registry stand-in") read again by every operation and rewritten whole by
// every change, so separate processes (the program, test tools) share it.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "native/common/json.h"
#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/os_error.h"
#include "native/platform/registry.h"

namespace velmora::platform {

struct RegistryKey::Impl {
  RegistryRoot root;
  RegistryView view;
  RegistryAccess access;
  std::vector<std::string> path;  // components below the root, as the caller spelled them
};

namespace {

std::filesystem::path registry_file() {
  if (auto path = env_path("VELMORA_HOST_REGISTRY")) return *path;
  return user_data_dir() / "host-registry.json";
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    if (!part.empty()) parts.emplace_back(part);
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

// The key's components as stored: root name first, and in the 32-bit view
// HKEY_LOCAL_MACHINE\SOFTWARE\... redirected to SOFTWARE\WOW6432Node\...
std::vector<std::string> stored_path(const RegistryKey::Impl& key) {
  std::vector<std::string> full{std::string(registry_root_name(key.root))};
  full.insert(full.end(), key.path.begin(), key.path.end());
  if (key.view == RegistryView::k32 && key.root == RegistryRoot::kLocalMachine &&
      full.size() >= 2 && equal_ignoring_ascii_case(full[1], "SOFTWARE") &&
      (full.size() < 3 || !equal_ignoring_ascii_case(full[2], "WOW6432Node"))) {
    full.insert(full.begin() + 2, "WOW6432Node");
  }
  return full;
}

// True when `entry` starts with `prefix`, component by component.
bool has_prefix(const std::vector<std::string>& entry, const std::vector<std::string>& prefix) {
  if (entry.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!equal_ignoring_ascii_case(entry[i], prefix[i])) return false;
  }
  return true;
}

std::string join_path(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

Err errno_err(int code) { return Err(os_error_text(code)); }

Err format_error(const std::string& what) {
  return Err("host registry " + registry_file().string() + ": " + what);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// A file entry {"type": ..., "data" or "hex": ...} as registry bytes.
Result<RegistryValue> decode_value(const Json& entry) {
  if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string()) {
    return Err("a value must be an object with a \"type\" text");
  }
  const std::string type_name = entry["type"].get<std::string>();
  const std::optional<std::uint32_t> type = parse_registry_type(type_name);
  if (!type) return Err("unknown value type " + type_name);
  if (entry.contains("hex")) {
    const Json& hex = entry["hex"];
    std::optional<std::string> bytes;
    if (hex.is_string()) bytes = from_hex(hex.get<std::string>());
    if (!bytes) return Err("\"hex\" must be an even number of hexadecimal digits");
    return RegistryValue{*type, std::move(*bytes)};
  }
  if (!entry.contains("data")) return Err("a value needs \"data\" or \"hex\"");
  const Json& data = entry["data"];
  switch (*type) {
    case reg_type::kSz:
    case reg_type::kExpandSz:
      if (!data.is_string()) return Err(type_name + " data must be a text");
      return registry_text_value(data.get<std::string>(), *type);
    case reg_type::kMultiSz: {
      std::vector<std::string> items;
      if (!data.is_array()) return Err("REG_MULTI_SZ data must be an array of texts");
      for (const Json& item : data) {
        if (!item.is_string()) return Err("REG_MULTI_SZ data must be an array of texts");
        items.push_back(item.get<std::string>());
      }
      return registry_multi_text_value(items);
    }
    case reg_type::kDword:
    case reg_type::kDwordBigEndian:
      if (!data.is_number_unsigned() || data.get<std::uint64_t>() > 0xFFFFFFFFu) {
        return Err(type_name + " data must be a number from 0 to 4294967295");
      }
      return registry_dword_value(static_cast<std::uint32_t>(data.get<std::uint64_t>()), *type);
    case reg_type::kQword: {
      if (!data.is_number_unsigned()) return Err("REG_QWORD data must be a non-negative number");
      std::uint64_t n = data.get<std::uint64_t>();
      std::string bytes(8, '\0');
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
      return RegistryValue{*type, bytes};
    }
    default:  // REG_BINARY, REG_NONE
      if (!data.is_string()) return Err(type_name + " data must be hexadecimal text");
      if (auto bytes = from_hex(data.get<std::string>())) return RegistryValue{*type, *bytes};
      return Err(type_name + " data must be an even number of hexadecimal digits");
  }
}

// The file form of a value: "data" in the type's own form when that gives
// back the same bytes, "hex" otherwise.
Json encode_value(const RegistryValue& value) {
  const std::optional<std::string_view> name = registry_type_name(value.type);
  Json entry = Json::object();
  entry["type"] = std::string(name.value_or("REG_BINARY"));
  Json data;
  switch (value.type) {
    case reg_type::kSz:
    case reg_type::kExpandSz:
      data = *registry_text(value);
      break;
    case reg_type::kMultiSz:
      data = *registry_multi_text(value);
      break;
    case reg_type::kDword:
    case reg_type::kDwordBigEndian:
      if (auto n = registry_dword(value)) data = *n;
      break;
    default:
      data = to_hex(value.bytes);
      break;
  }
  if (!data.is_null() && name) {
    entry["data"] = data;
    if (auto back = decode_value(entry); back && back->bytes == value.bytes) return entry;
    entry.erase("data");
  }
  entry["hex"] = to_hex(value.bytes);
  return entry;
}

// The whole file; a missing file is an empty registry.
Result<Json> load() {
  const std::filesystem::path file = registry_file();
  Result<std::optional<std::string>> text = read_file(file);
  if (!text) return format_error(text.error());
  if (!*text) return Json::object();
  Result<Json> doc = parse_json(**text);
  if (!doc) return format_error(doc.error());
  if (!doc->is_object()) return format_error("the top level must be an object");
  for (const auto& [key, values] : doc->items()) {
    const std::vector<std::string> parts = split_path(key);
    if (parts.empty() || !parse_registry_root(parts[0])) {
      return format_error("key " + key + " does not start with a root name");
    }
    if (!values.is_object()) return format_error("key " + key + " must hold an object");
    for (const auto& [name, entry] : values.items()) {
      if (auto v = decode_value(entry); !v) {
        return format_error("value " + name + " of key " + key + ": " + v.error());
      }
    }
  }
  return doc;
}

Status store(const Json& doc) {
  const std::filesystem::path file = registry_file();
  if (file.has_parent_path()) {
    if (Status s = make_directories(file.parent_path()); !s) return s;
  }
  Result<std::string> text = to_pretty_json(doc);
  if (!text) return text.err();
  return write_file(file, *text);
}

// The file entry of exactly this key, when it has one.
Json* find_entry(Json& doc, const std::vector<std::string>& full) {
  for (auto& [key, values] : doc.items()) {
    const std::vector<std::string> parts = split_path(key);
    if (parts.size() == full.size() && has_prefix(parts, full)) return &values;
  }
  return nullptr;
}

bool key_exists(const Json& doc, const std::vector<std::string>& full) {
  if (full.size() == 1) return true;  // a root
  for (const auto& [key, values] : doc.items()) {
    if (has_prefix(split_path(key), full)) return true;
  }
  return false;
}

}  // namespace

RegistryKey::RegistryKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
RegistryKey::~RegistryKey() = default;

Result<RegistryKey> RegistryKey::open_root(RegistryRoot root, RegistryView view,
                                           RegistryAccess access) {
  if (Result<Json> doc = load(); !doc) return doc.err();
  return RegistryKey(std::make_unique<Impl>(Impl{root, view, access, {}}));
}

Result<RegistryKey> RegistryKey::open(std::string_view path, RegistryAccess access) const {
  Impl child{impl_->root, impl_->view, access, impl_->path};
  for (std::string& part : split_path(path)) child.path.push_back(std::move(part));
  Result<Json> doc = load();
  if (!doc) return doc.err();
  if (!key_exists(*doc, stored_path(child))) return errno_err(ENOENT);
  return RegistryKey(std::make_unique<Impl>(std::move(child)));
}

Result<RegistryKey> RegistryKey::create(std::string_view path) const {
  Impl child{impl_->root, impl_->view, RegistryAccess::kReadWrite, impl_->path};
  for (std::string& part : split_path(path)) child.path.push_back(std::move(part));
  Result<Json> doc = load();
  if (!doc) return doc.err();
  const std::vector<std::string> full = stored_path(child);
  if (!key_exists(*doc, full)) {
    if (impl_->access != RegistryAccess::kReadWrite) return errno_err(EACCES);
    (*doc)[join_path(full)] = Json::object();
    if (Status s = store(*doc); !s) return s.err();
  }
  return RegistryKey(std::make_unique<Impl>(std::move(child)));
}

std::vector<std::string> RegistryKey::subkey_names() const {
  std::vector<std::string> names;
  Result<Json> doc = load();
  if (!doc) return names;
  const std::vector<std::string> full = stored_path(*impl_);
  for (const auto& [key, values] : doc->items()) {
    const std::vector<std::string> parts = split_path(key);
    if (parts.size() <= full.size() || !has_prefix(parts, full)) continue;
    const std::string& name = parts[full.size()];
    bool seen = false;
    for (const std::string& n : names) seen = seen || equal_ignoring_ascii_case(n, name);
    if (!seen) names.push_back(name);
  }
  return names;
}

Result<std::optional<RegistryValue>> RegistryKey::value(std::string_view name) const {
  Result<Json> doc = load();
  if (!doc) return doc.err();
  const std::vector<std::string> full = stored_path(*impl_);
  if (!key_exists(*doc, full)) return errno_err(ENOENT);  // deleted since it was opened
  if (const Json* values = find_entry(*doc, full)) {
    for (const auto& [n, entry] : values->items()) {
      if (equal_ignoring_ascii_case(n, name)) {
        Result<RegistryValue> v = decode_value(entry);
        if (!v) return v.err();
        return std::optional<RegistryValue>(std::move(*v));
      }
    }
  }
  return std::optional<RegistryValue>();
}

Status RegistryKey::set_value(std::string_view name, const RegistryValue& value) const {
  if (impl_->access != RegistryAccess::kReadWrite) return errno_err(EACCES);
  Result<Json> doc = load();
  if (!doc) return doc.err();
  const std::vector<std::string> full = stored_path(*impl_);
  if (!key_exists(*doc, full)) return errno_err(ENOENT);
  Json* values = find_entry(*doc, full);
  if (values == nullptr) values = &((*doc)[join_path(full)] = Json::object());
  std::string stored_name(name);
  for (const auto& [n, entry] : values->items()) {
    if (equal_ignoring_ascii_case(n, name)) stored_name = n;
  }
  (*values)[stored_name] = encode_value(value);
  return store(*doc);
}

Status RegistryKey::delete_value(std::string_view name) const {
  if (impl_->access != RegistryAccess::kReadWrite) return errno_err(EACCES);
  Result<Json> doc = load();
  if (!doc) return doc.err();
  Json* values = find_entry(*doc, stored_path(*impl_));
  if (values != nullptr) {
    for (const auto& [n, entry] : values->items()) {
      if (equal_ignoring_ascii_case(n, name)) {
        const std::string victim = n;
        values->erase(victim);
        return store(*doc);
      }
    }
  }
  return errno_err(ENOENT);
}

}  // namespace velmora::platform
