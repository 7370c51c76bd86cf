/*
 * Checks the registry helpers on raw bytes and, away from Windows, the JSON file that stands in
 * for the registry. The helper tests feed tables of types and bytes to the decoders and compare
 * the builders' output byte for byte. The host tests share a fixture that points
 * VELMORA_HOST_REGISTRY at a file in a temporary folder; they write that file or fill it through
 * RegistryKey, then compare the values read back or the stored JSON. On Windows a single skipped
 * test takes their place.
 */
#include "native/platform/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/common/json.h"
#include "native/platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

}  // namespace

// Readable failures: the type and the bytes in hex.
void PrintTo(const RegistryValue& v, std::ostream* os) {
  *os << "{type " << v.type << ", bytes";
  // The loop variable is unsigned so that a byte such as 0xff prints as ff; a negative char would
  // widen to ffffffff. std::dec is restored after each byte so that later numbers on the stream
  // stay decimal.
  for (unsigned char b : v.bytes) *os << ' ' << std::hex << static_cast<int>(b) << std::dec;
  *os << '}';
}

namespace {

// Takes any pairing of type and bytes without a check, which lets the tables hold values that the
// builders would never produce.
RegistryValue raw(std::uint32_t type, std::string bytes) { return RegistryValue{type, std::move(bytes)}; }

// Writes the low byte of each unit first: U+041F becomes 1F 04. No terminating NUL is added, so a
// test that wants one puts it into the text.
std::string utf16le(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// nullopt stands for a type that is not text, which differs from an empty text.
struct TextCase {
  RegistryValue value;
  std::optional<std::string> text;
};

TEST(RegistryText, DecodesTextTypesOnly) {
  // "Prog" loses both trailing NULs. The units a, NUL, b, NUL keep their inner NUL in a REG_SZ (3
  // bytes of text), while in a REG_MULTI_SZ it turns into a line feed, giving "a\nb". A lone
  // surrogate D800 gives EF BF BD, the UTF-8 form of U+FFFD. No bytes at all still decode to an
  // empty text.
  const TextCase cases[] = {
      {raw(reg_type::kSz, utf16le(std::u16string(u"Prog\0\0", 6))), "Prog"},
      {raw(reg_type::kSz, utf16le(std::u16string(u"a\0b\0", 4))), std::string("a\0b", 3)},
      {raw(reg_type::kExpandSz, utf16le(u"%ProgramFiles%\\x")), "%ProgramFiles%\\x"},
      {raw(reg_type::kMultiSz, utf16le(std::u16string(u"a\0b\0\0", 5))), "a\nb"},
      {raw(reg_type::kSz, utf16le(u"Программа") + "\0"), "Программа"},  // odd last byte
      {raw(reg_type::kSz, utf16le(std::u16string(1, u'\xD800'))), "\xEF\xBF\xBD"},
      {raw(reg_type::kSz, ""), ""},
      {raw(reg_type::kDword, "\1\0\0\0"), std::nullopt},
      {raw(reg_type::kBinary, utf16le(u"x")), std::nullopt},
  };
  for (const auto& c : cases) {
    // The type and byte count are printed to tell which row of the table failed.
    EXPECT_EQ(registry_text(c.value), c.text) << c.value.type << " " << c.value.bytes.size();
  }
}

TEST(RegistryText, MultiStringsAsAList) {
  // A round trip through builder and decoder. Bytes that are absent altogether give an empty list,
  // but a REG_SZ gives nullopt even though it holds a text.
  EXPECT_THAT(*registry_multi_text(registry_multi_text_value({"a", "бв"})), ElementsAre("a", "бв"));
  EXPECT_THAT(*registry_multi_text(raw(reg_type::kMultiSz, "")), ElementsAre());
  EXPECT_EQ(registry_multi_text(registry_text_value("a")), std::nullopt);
}

struct DwordCase {
  RegistryValue value;
  std::optional<std::uint32_t> number;
};

TEST(RegistryDword, LittleAndBigEndianOfFourBytesOnly) {
  // Type and size both count: 78 56 34 12 as a REG_DWORD is 0x12345678, but 2 or 8 bytes are
  // refused, and so are 4 bytes typed REG_QWORD or REG_SZ. The lengths are spelled out because a
  // plain literal would end at its first NUL.
  const DwordCase cases[] = {
      {raw(reg_type::kDword, std::string("\1\0\0\0", 4)), 1},
      {raw(reg_type::kDword, std::string("\x78\x56\x34\x12", 4)), 0x12345678},
      {raw(reg_type::kDwordBigEndian, std::string("\0\0\0\1", 4)), 1},
      {raw(reg_type::kDword, std::string("\1\0", 2)), std::nullopt},
      {raw(reg_type::kDword, std::string("\1\0\0\0\0\0\0\0", 8)), std::nullopt},
      {raw(reg_type::kQword, std::string("\1\0\0\0", 4)), std::nullopt},
      {raw(reg_type::kSz, std::string("\1\0\0\0", 4)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_dword(c.value), c.number);
}

TEST(RegistryBuilders, StoreTheBytesWindowsStores) {
  // "Ab" takes 6 bytes: 41 00, 42 00 and the NUL 00 00.
  EXPECT_EQ(registry_text_value("Ab"), raw(reg_type::kSz, std::string("A\0b\0\0\0", 6)));
  // An empty text still stores its terminating NUL, hence 2 bytes and not 0.
  EXPECT_EQ(registry_text_value("", reg_type::kExpandSz), raw(reg_type::kExpandSz, std::string(2, '\0')));
  // 10 bytes: two for each letter, two for the NUL after each string and two for the NUL that
  // closes the list.
  EXPECT_EQ(registry_multi_text_value({"a", "b"}),
            raw(reg_type::kMultiSz, std::string("a\0\0\0b\0\0\0\0\0", 10)));
  EXPECT_EQ(registry_dword_value(0x01020304),
            raw(reg_type::kDword, std::string("\x04\x03\x02\x01", 4)));
  EXPECT_EQ(registry_dword_value(1, reg_type::kDwordBigEndian),
            raw(reg_type::kDwordBigEndian, std::string("\0\0\0\1", 4)));
}

TEST(RegistryNames, RootsAndTypes) {
  EXPECT_EQ(parse_registry_root("HKCU"), RegistryRoot::kCurrentUser);
  EXPECT_EQ(parse_registry_root("hkey_local_machine"), RegistryRoot::kLocalMachine);
  EXPECT_EQ(parse_registry_root("Hkcr"), RegistryRoot::kClassesRoot);
  // A root that exists in Windows but has no RegistryRoot value is refused like any unknown name.
  EXPECT_EQ(parse_registry_root("HKEY_USERS"), std::nullopt);
  // Only the bare root name is accepted; a caller with a full path has to split it first.
  EXPECT_EQ(parse_registry_root("HKCU\\Software"), std::nullopt);
  // Each type named in reg_type has to survive the trip to its name and back. A type added there
  // belongs in this list too.
  for (std::uint32_t t : {reg_type::kNone, reg_type::kSz, reg_type::kExpandSz, reg_type::kBinary,
                          reg_type::kDword, reg_type::kDwordBigEndian, reg_type::kMultiSz,
                          reg_type::kQword}) {
    ASSERT_TRUE(registry_type_name(t).has_value()) << t;
    EXPECT_EQ(parse_registry_type(*registry_type_name(t)), t);
  }
  // 6 falls in the gap between kDwordBigEndian (5) and kMultiSz (7), so it has no name here.
  EXPECT_EQ(registry_type_name(6), std::nullopt);
  // Unlike root names, type names are case-sensitive.
  EXPECT_EQ(parse_registry_type("reg_sz"), std::nullopt);
}

#ifndef _WIN32
// The host stand-in: a JSON file named by VELMORA_HOST_REGISTRY.
class HostRegistry : public ::testing::Test {
 protected:
  // The order of these three members matters: file_ is built from dir_ and env_ from file_, and
  // they are destroyed in reverse.
  ScopedTempDir dir_;
  std::filesystem::path file_ = dir_.path() / "registry.json";
  ScopedEnv env_{"VELMORA_HOST_REGISTRY", file_.string()};

  // A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
  // as failed.
  void write(std::string_view json) { ASSERT_TRUE(write_file(file_, json).ok()); }
  // ASSERT needs a void function, so failures are recorded with EXPECT and a default Json is
  // returned, which lets the caller's comparison go on.
  Json stored() {
    Result<std::optional<std::string>> text = read_file(file_);
    EXPECT_TRUE(text.ok() && text->has_value());
    Result<Json> doc = parse_json(text.ok() && *text ? **text : "");
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? *doc : Json();
  }
  // The same access is used for the root and for the key below it, so a test that wants to write
  // asks for it once.
  RegistryKey open(RegistryRoot root, RegistryView view, std::string_view path,
                   RegistryAccess access = RegistryAccess::kRead) {
    Result<RegistryKey> base = RegistryKey::open_root(root, view, access);
    EXPECT_TRUE(base.ok()) << base.error();
    Result<RegistryKey> key = base->open(path, access);
    EXPECT_TRUE(key.ok()) << path << ": " << key.error();
    return std::move(key).value();
  }
  // nullopt can mean a missing value or a failed read, but a failed read has also marked the test
  // as failed.
  std::optional<RegistryValue> value(const RegistryKey& key, std::string_view name) {
    Result<std::optional<RegistryValue>> v = key.value(name);
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() ? *v : std::nullopt;
  }
};

// Holds neither root nor WOW6432Node, so the same path can be opened under either root and in each
// view.
constexpr char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

TEST_F(HostRegistry, ReadsEveryDataForm) {
  write(R"({
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App": {
      "DisplayName": {"type": "REG_SZ", "data": "Приложение"},
      "Icon": {"type": "REG_EXPAND_SZ", "data": "%SystemRoot%\\a.exe"},
      "Lines": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
      "SystemComponent": {"type": "REG_DWORD", "data": 1},
      "Big": {"type": "REG_DWORD_BIG_ENDIAN", "data": 258},
      "Blob": {"type": "REG_BINARY", "data": "00ff10"},
      "Short": {"type": "REG_DWORD", "hex": "0100"}
    }
  })");
  RegistryKey key = open(RegistryRoot::kLocalMachine, RegistryView::k64,
                         std::string(kUninstall) + "\\App");
  // The file spells it "DisplayName"; the lookup ignores letter case.
  EXPECT_EQ(registry_text(*value(key, "displayname")), "Приложение");
  EXPECT_EQ(*value(key, "Icon"), registry_text_value("%SystemRoot%\\a.exe", reg_type::kExpandSz));
  EXPECT_EQ(registry_text(*value(key, "Lines")), "a\nb");
  EXPECT_EQ(registry_dword(*value(key, "SystemComponent")), 1u);
  // 258 is 0x0102, so the big-endian bytes are 00 00 01 02.
  EXPECT_EQ(*value(key, "Big"), raw(reg_type::kDwordBigEndian, std::string("\0\0\1\2", 4)));
  EXPECT_EQ(*value(key, "Blob"), raw(reg_type::kBinary, std::string("\0\xff\x10", 3)));
  // "hex" gives the bytes directly, which is how a REG_DWORD of the wrong size, here 2 bytes, can
  // be described.
  EXPECT_EQ(*value(key, "Short"), raw(reg_type::kDword, std::string("\1\0", 2)));
  EXPECT_EQ(value(key, "Missing"), std::nullopt);
}

TEST_F(HostRegistry, SubkeysComeFromThePathsAndNamesIgnoreCase) {
  // No entry exists for the Uninstall key itself, and B appears only as the parent of Deeper, so
  // both must be derived from longer paths. The second path is in lower case and still has to land
  // under the same parent.
  write(R"({
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\B\\Deeper": {},
    "HKEY_LOCAL_MACHINE\\software\\microsoft\\windows\\currentversion\\uninstall\\a": {},
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\C32": {},
    "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\User": {}
  })");
  // Only direct subkeys count, so Deeper is absent, and C32 does not show because it belongs to
  // the 32-bit view.
  EXPECT_THAT(open(RegistryRoot::kLocalMachine, RegistryView::k64, kUninstall).subkey_names(),
              ElementsAre("B", "a"));
  // The path is the same as above; the view alone leads it below WOW6432Node.
  EXPECT_THAT(open(RegistryRoot::kLocalMachine, RegistryView::k32, kUninstall).subkey_names(),
              ElementsAre("C32"));
  EXPECT_THAT(open(RegistryRoot::kCurrentUser, RegistryView::kDefault, kUninstall).subkey_names(),
              ElementsAre("User"));
  // The 32-bit view is a redirection of SOFTWARE only.
  EXPECT_THAT(open(RegistryRoot::kCurrentUser, RegistryView::k32, kUninstall).subkey_names(),
              ElementsAre("User"));
  // Three paths start with SOFTWARE in two spellings, yet it is listed once.
  EXPECT_THAT(open(RegistryRoot::kLocalMachine, RegistryView::kDefault, "").subkey_names(),
              ElementsAre("SOFTWARE"));
}

TEST_F(HostRegistry, MissingKeysFailWithTheSystemText) {
  write("{}");
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kLocalMachine, RegistryView::k64);
  ASSERT_TRUE(root.ok()) << root.error();
  Result<RegistryKey> key = root->open(kUninstall);
  ASSERT_FALSE(key.ok());
  // Only the number is fixed, 2 for ENOENT; the message before it is the system's and just has to
  // be there.
  EXPECT_THAT(key.error(), MatchesRegex(".+ \\(os error 2\\)"));
}

TEST_F(HostRegistry, MissingFileIsAnEmptyRegistry) {
  // No test step has written file_, so it does not exist; opening the root must succeed all the
  // same.
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_THAT(root->subkey_names(), ElementsAre());
}

TEST_F(HostRegistry, DamagedFilesAreRefused) {
  // Each row is refused for its own reason: broken JSON, a top level that is not an object, an
  // unknown root, a number as text data, 4294967296 (one more than 32 bits hold), an unknown type,
  // half a hex byte, and a value with neither data nor hex.
  const char* files[] = {
      "{",
      "[]",
      R"({"HKEY_NOWHERE\\X": {}})",
      R"({"HKCU\\X": {"V": {"type": "REG_SZ", "data": 5}}})",
      R"({"HKCU\\X": {"V": {"type": "REG_DWORD", "data": 4294967296}}})",
      R"({"HKCU\\X": {"V": {"type": "REG_TEXT", "data": ""}}})",
      R"({"HKCU\\X": {"V": {"type": "REG_BINARY", "data": "0"}}})",
      R"({"HKCU\\X": {"V": {"type": "REG_SZ"}}})",
  };
  for (const char* text : files) {
    write(text);
    // Opening the root is enough to fail: the whole file is checked, including values nobody has
    // asked for.
    Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault);
    ASSERT_FALSE(root.ok()) << text;
    EXPECT_THAT(root.error(), StartsWith("host registry " + file_.string() + ": ")) << text;
  }
}

TEST_F(HostRegistry, WritesAndDeletesValues) {
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault,
                                                    RegistryAccess::kReadWrite);
  ASSERT_TRUE(root.ok());
  // The file does not exist yet, so create() has to make the key together with its parents.
  Result<RegistryKey> key =
      root->create("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_TRUE(key->set_value("ProxyEnable", registry_dword_value(1)).ok());
  ASSERT_TRUE(key->set_value("ProxyServer", registry_text_value("127.0.0.1:2080")).ok());
  // Three bytes cannot be UTF-16, so this value cannot be stored as "data" text and must appear as
  // hex: 61 62 63.
  ASSERT_TRUE(key->set_value("Odd", raw(reg_type::kSz, "abc")).ok());
  // Replaces the 1 written above, since names ignore letter case; the stored name keeps its first
  // spelling, "ProxyEnable".
  ASSERT_TRUE(key->set_value("proxyenable", registry_dword_value(0)).ok());

  const Json expected = Json::parse(R"({
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings": {
      "ProxyEnable": {"type": "REG_DWORD", "data": 0},
      "ProxyServer": {"type": "REG_SZ", "data": "127.0.0.1:2080"},
      "Odd": {"type": "REG_SZ", "hex": "616263"}
    }
  })");
  EXPECT_EQ(stored(), expected);

  // Another handle sees the change at once: nothing is cached.
  RegistryKey again = open(RegistryRoot::kCurrentUser, RegistryView::kDefault,
                           "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                           RegistryAccess::kReadWrite);
  EXPECT_EQ(value(again, "ProxyServer"), registry_text_value("127.0.0.1:2080"));
  // Deleted through one handle under another spelling, then looked up through the older handle,
  // which must no longer find it.
  ASSERT_TRUE(again.delete_value("PROXYSERVER").ok());
  EXPECT_EQ(value(*key, "ProxyServer"), std::nullopt);
  Status missing = again.delete_value("ProxyServer");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("(os error 2)"));
}

TEST_F(HostRegistry, ReadOnlyKeysRefuseWrites) {
  write(R"({"HKEY_CURRENT_USER\\Software\\X": {"V": {"type": "REG_SZ", "data": "v"}}})");
  RegistryKey key = open(RegistryRoot::kCurrentUser, RegistryView::kDefault, "Software\\X");
  Status set = key.set_value("V", registry_text_value("w"));
  ASSERT_FALSE(set.ok());
  // 13 is EACCES: the refusal comes from how the key was opened, as the file itself is writable.
  EXPECT_THAT(set.error(), HasSubstr("(os error 13)"));
  EXPECT_FALSE(key.delete_value("V").ok());
  // A refused write or delete must leave the old value in place.
  EXPECT_EQ(registry_text(*value(key, "V")), "v");
}

TEST_F(HostRegistry, ThirtyTwoBitWritesLandUnderWow6432Node) {
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kLocalMachine, RegistryView::k32,
                                                    RegistryAccess::kReadWrite);
  ASSERT_TRUE(root.ok());
  // The caller names no WOW6432Node; the 32-bit view adds it, as the stored path below shows.
  Result<RegistryKey> key = root->create("SOFTWARE\\Vendor");
  ASSERT_TRUE(key.ok()) << key.error();
  ASSERT_TRUE(key->set_value("", registry_text_value("default")).ok());
  EXPECT_TRUE(stored().contains("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Vendor"));
}

// Uses no fixture, because HostRegistry would set the very variable that has to be absent here.
// The suite has its own name since gtest does not allow TEST and TEST_F to share one.
TEST(HostRegistryLocation, DefaultsToThePerUserDataFolder) {
  ScopedTempDir dir;
  ScopedEnv file("VELMORA_HOST_REGISTRY", std::nullopt);
  // Sends the default location into the temporary folder, so the test does not touch the user's
  // real data.
  ScopedEnv local("LOCALAPPDATA", dir.path().string());
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kCurrentUser,
                                                    RegistryView::kDefault, RegistryAccess::kReadWrite);
  ASSERT_TRUE(root.ok());
  // create() alone, with no value set, must already write the file and make the folder it lies in.
  ASSERT_TRUE(root->create("Software\\Velmora").ok());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "VelmoraVPN" / "host-registry.json"));
}
#else
// Can reuse the suite name HostRegistry because the fixture class of that name is not compiled in
// this branch.
TEST(HostRegistry, HostOnly) {
  GTEST_SKIP() << "the registry stand-in file is the host's; Windows has the real registry (win32/)";
}
#endif

}  // namespace
}  // namespace velmora::platform
