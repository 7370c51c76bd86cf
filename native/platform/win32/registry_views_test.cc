// The registry layer against the real Windows registry (Wine's under CI):
// keys and values written by the system's own reg.exe into both views of
// HKEY_LOCAL_MACHINE read back through RegistryKey, bytes and types included.
// Writing HKEY_LOCAL_MACHINE needs an administrator on real Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/platform/process.h"
#include "native/platform/registry.h"

namespace velmora::platform {
namespace {

// Checks RegistryKey against reg.exe, so that a mistake made alike in reading and writing cannot
// hide itself. The first two tests write with reg.exe into the 64-bit and 32-bit views and read
// back through RegistryKey; the last writes through RegistryKey itself. They work below one key
// under HKEY_LOCAL_MACHINE, which the fixture deletes from both views after each test, so a test
// has to create the key before it calls open_test_key.
struct ValueCase {
  const char* name;
  const char* reg_type;  // as reg.exe /t spells it
  std::string data;      // as reg.exe /d takes it
  RegistryValue want;
};

// The process id keeps test processes running at the same time out of each other's keys.
const std::string kKeyPath = "SOFTWARE\\VelmoraRegistryViewsTest" + std::to_string(::GetCurrentProcessId());

std::string view_switch(RegistryView view) { return view == RegistryView::k64 ? "/reg:64" : "/reg:32"; }

// A failed ASSERT here leaves only this helper; the calling test records the failure and goes on.
void reg_exe(const std::vector<std::string>& args) {
  Result<std::uint32_t> code = run_hidden_and_wait(SystemProgram::kReg, args);
  ASSERT_TRUE(code.ok()) << code.error();
  ASSERT_EQ(*code, 0u) << "reg.exe " << args[0] << " " << args[1];
}

class RegistryViews : public ::testing::Test {
 protected:
  // Results are ignored because a test may have made the key in one view only, and deleting it
  // from the other then fails.
  void TearDown() override {
    for (RegistryView view : {RegistryView::k64, RegistryView::k32}) {
      (void)run_hidden_and_wait(SystemProgram::kReg, {"delete", "HKLM\\" + kKeyPath, "/f", view_switch(view)});
    }
  }

  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // key cannot do. The root handle closes on return; the opened key does not depend on it.
  static RegistryKey open_test_key(RegistryView view) {
    Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kLocalMachine, view);
    EXPECT_TRUE(root.ok()) << root.error();
    Result<RegistryKey> key = root->open(kKeyPath);
    EXPECT_TRUE(key.ok()) << key.error();
    return std::move(*key);
  }
};

TEST_F(RegistryViews, ValuesWrittenByRegExeReadBackWithTheirTypes) {
  const std::vector<ValueCase> cases = {
      {"Text", "REG_SZ", "Текст с пробелом", registry_text_value("Текст с пробелом")},
      {"Empty", "REG_SZ", "", registry_text_value("")},
      {"Expand", "REG_EXPAND_SZ", "%SystemRoot%\\velmora", registry_text_value("%SystemRoot%\\velmora", reg_type::kExpandSz)},
      {"Multi", "REG_MULTI_SZ", "eins\\0zwei", registry_multi_text_value({"eins", "zwei"})},
      {"Number", "REG_DWORD", "0x12345678", registry_dword_value(0x12345678)},
      // reg.exe stores the number in the machine's byte order whatever the
      // type says; the layer hands over the bytes as stored.
      {"BigEndian", "REG_DWORD_BIG_ENDIAN", "0x12345678", registry_dword_value(0x78563412, reg_type::kDwordBigEndian)},
      {"Bytes", "REG_BINARY", "00ff10", {reg_type::kBinary, std::string("\x00\xff\x10", 3)}},
  };
  for (RegistryView view : {RegistryView::k64, RegistryView::k32}) {
    for (const ValueCase& c : cases) {
      // The empty text of the Empty case still reaches reg.exe as an argument, since the process
      // layer quotes an empty string as a pair of quotes.
      reg_exe({"add", "HKLM\\" + kKeyPath, "/v", c.name, "/t", c.reg_type, "/d", c.data, "/f", view_switch(view)});
    }
    RegistryKey key = open_test_key(view);
    for (const ValueCase& c : cases) {
      Result<std::optional<RegistryValue>> got = key.value(c.name);
      ASSERT_TRUE(got.ok()) << got.error();
      ASSERT_TRUE(got->has_value()) << c.name << " " << view_switch(view);
      EXPECT_EQ(**got, c.want) << c.name << " " << view_switch(view);
    }
    EXPECT_EQ(registry_text(*key.value("Text").value()), "Текст с пробелом");
    // The variable stays unexpanded: no shell sees the command line, and the registry query
    // returns the stored text as it is.
    EXPECT_EQ(registry_text(*key.value("Expand").value()), "%SystemRoot%\\velmora");
    EXPECT_EQ(registry_multi_text(*key.value("Multi").value()), (std::vector<std::string>{"eins", "zwei"}));
    EXPECT_EQ(registry_dword(*key.value("Number").value()), 0x12345678u);
    // 0x12345678 is stored as the bytes 78 56 34 12; read with the highest byte first, as this
    // type asks, they give 0x78563412.
    EXPECT_EQ(registry_dword(*key.value("BigEndian").value()), 0x78563412u);
    Result<std::optional<RegistryValue>> missing = key.value("NoSuchValue");
    // A missing value is a success without content, so ok() alone does not show that it exists.
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());
  }
}

TEST_F(RegistryViews, EachViewSeesOnlyItsOwnKeysAndValues) {
  // Without /t reg.exe writes REG_SZ, which registry_text can read below.
  reg_exe({"add", "HKLM\\" + kKeyPath + "\\Only64", "/v", "View", "/d", "64", "/f", "/reg:64"});
  reg_exe({"add", "HKLM\\" + kKeyPath + "\\Only32", "/v", "View", "/d", "32", "/f", "/reg:32"});
  struct ViewCase {
    RegistryView view;
    const char* own;
    const char* other;
    const char* text;
  };
  for (const ViewCase& c : {ViewCase{RegistryView::k64, "Only64", "Only32", "64"},
                            ViewCase{RegistryView::k32, "Only32", "Only64", "32"}}) {
    RegistryKey key = open_test_key(c.view);
    // Comparing the whole list also shows that the other view's subkey is not listed.
    EXPECT_EQ(key.subkey_names(), std::vector<std::string>{c.own}) << view_switch(c.view);
    // A key opened below a root of one view stays in that view.
    Result<RegistryKey> own = key.open(c.own);
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(registry_text(*own->value("View").value()), c.text);
    Result<RegistryKey> other = key.open(c.other);
    ASSERT_FALSE(other.ok());
    // Code 2 is ERROR_FILE_NOT_FOUND, which tells a key absent from this view apart from one that
    // refuses access. Only the suffix is compared, as the message before it depends on the
    // system's language.
    EXPECT_TRUE(other.error().ends_with(" (os error 2)")) << other.error();
  }
}

// Covers the writing side: creating nested keys, then setting and deleting a value, with the
// 64-bit view as the only one written.
TEST_F(RegistryViews, WrittenHereReadByTheOtherViewOnlyWhereShared) {
  reg_exe({"add", "HKLM\\" + kKeyPath, "/f", "/reg:64"});
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kLocalMachine, RegistryView::k64,
                                                    RegistryAccess::kReadWrite);
  ASSERT_TRUE(root.ok()) << root.error();
  // Neither Made nor Deeper exists yet; one call makes both.
  Result<RegistryKey> made = root->create(kKeyPath + "\\Made\\Deeper");
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made->set_value("N", registry_dword_value(7)).ok());
  // Read through freshly opened handles rather than made, so the value is seen to be in the
  // registry under that path.
  EXPECT_EQ(registry_dword(*open_test_key(RegistryView::k64).open("Made\\Deeper")->value("N").value()), 7u);
  // SOFTWARE is redirected: the 32-bit view has no such key.
  Result<RegistryKey> root32 = RegistryKey::open_root(RegistryRoot::kLocalMachine, RegistryView::k32);
  ASSERT_TRUE(root32.ok()) << root32.error();
  EXPECT_FALSE(root32->open(kKeyPath + "\\Made").ok());
  ASSERT_TRUE(made->delete_value("N").ok());
  // The value is gone by now, so a second delete has to report an error.
  EXPECT_FALSE(made->delete_value("N").ok());
}

}  // namespace
}  // namespace velmora::platform
