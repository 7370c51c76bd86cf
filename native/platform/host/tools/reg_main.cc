// reg.exe stand-in: "add" and "delete" of one value on the host registry
// stand-in, with reg.exe's exit codes (0 done, 1 failed).
//
//   reg.exe add KEY /v NAME [/t TYPE] [/d DATA] [/f]
//   reg.exe delete KEY /v NAME [/f]
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/text.h"
#include "native/platform/registry.h"

namespace {

using velmora::platform::RegistryKey;
using velmora::platform::RegistryValue;

int fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return 1;
}

// reg.exe takes its verbs and switches in any letter case.
bool flag_is(std::string_view arg, std::string_view flag) {
  return velmora::to_lower_ascii(arg) == flag;
}

struct Command {
  std::string verb;
  std::string key;
  std::optional<std::string> name;
  std::string type = "REG_SZ";
  std::string data;
};

std::optional<Command> parse(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Command c{argv[1], argv[2]};
  for (int i = 3; i < argc; ++i) {
    std::string_view a = argv[i];
    if (flag_is(a, "/f")) continue;
    if (i + 1 >= argc) return std::nullopt;
    if (flag_is(a, "/v")) {
      c.name = argv[++i];
    } else if (flag_is(a, "/t")) {
      c.type = argv[++i];
    } else if (flag_is(a, "/d")) {
      c.data = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  if (!c.name) return std::nullopt;
  return c;
}

// "HKCU\Software\..." -> the key below the root, opened as asked.
velmora::Result<RegistryKey> open_key(const std::string& key, bool create) {
  auto slash = key.find('\\');
  auto root = velmora::platform::parse_registry_root(key.substr(0, slash));
  if (!root) return velmora::Err("Invalid key name.");
  std::string path = slash == std::string::npos ? "" : key.substr(slash + 1);
  auto base = RegistryKey::open_root(*root, velmora::platform::RegistryView::kDefault,
                                     velmora::platform::RegistryAccess::kReadWrite);
  if (!base.ok()) return base.err();
  if (create) return base->create(path);
  return base->open(path, velmora::platform::RegistryAccess::kReadWrite);
}

std::optional<RegistryValue> build_value(const Command& c) {
  auto type = velmora::platform::parse_registry_type(c.type);
  if (!type) return std::nullopt;
  if (*type == velmora::platform::reg_type::kSz || *type == velmora::platform::reg_type::kExpandSz) {
    return velmora::platform::registry_text_value(c.data, *type);
  }
  if (*type == velmora::platform::reg_type::kDword) {
    // reg.exe takes decimal or 0x-prefixed hexadecimal.
    char* end = nullptr;
    unsigned long long n = std::strtoull(c.data.c_str(), &end, 0);
    if (c.data.empty() || *end != '\0' || n > 0xffffffffull) return std::nullopt;
    return velmora::platform::registry_dword_value(static_cast<std::uint32_t>(n));
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  auto command = parse(argc, argv);
  if (!command) return fail("Invalid syntax.");
  if (flag_is(command->verb, "add")) {
    auto value = build_value(*command);
    if (!value) return fail("Invalid value for type " + command->type + ".");
    auto key = open_key(command->key, true);
    if (!key.ok()) return fail(key.error());
    if (auto s = key->set_value(*command->name, *value); !s.ok()) return fail(s.error());
  } else if (flag_is(command->verb, "delete")) {
    auto key = open_key(command->key, false);
    if (!key.ok()) return fail(key.error());
    if (auto s = key->delete_value(*command->name); !s.ok()) return fail(s.error());
  } else {
    return fail("Invalid syntax.");
  }
  std::puts("The operation completed successfully.");
  return 0;
}
