// Installed programs over registry fixtures written through the registry
// layer itself, so the same tables run on the host stand-in and on Wine's
// registry. Each test writes below its own key and removes it afterwards.
#include "native/shell/services/installed_apps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "native/common/text.h"
#include "native/platform/files.h"
#include "native/platform/folders.h"
#include "native/platform/process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using platform::RegistryKey;
using platform::RegistryRoot;
using platform::RegistryValue;
using platform::RegistryView;
using platform::registry_dword_value;
using platform::registry_multi_text_value;
using platform::registry_text_value;
namespace reg_type = platform::reg_type;
using testing::ScopedEnv;
using testing::ScopedTempDir;

// One subkey to create below the Uninstall key: `key` is its bare name, and `values` are written
// in the order given.
struct Entry {
  std::string key;
  std::vector<std::pair<std::string, RegistryValue>> values;
};

RegistryValue sz(std::string_view text) { return registry_text_value(text); }
// Takes any type with any byte count, which the typed helpers do not offer. The tests use it for
// malformed data such as a DWORD that is only two bytes long.
RegistryValue raw(std::uint32_t type, std::string bytes) { return RegistryValue{type, std::move(bytes)}; }

// Builds an expected record. Leaving out `exe` means the record must have no path at all, which is
// different from an empty path.
InstalledApp app(std::string id, std::string name, std::string process,
                 std::optional<std::string> exe = std::nullopt) {
  return InstalledApp{std::move(id), std::move(name), std::move(process), std::move(exe)};
}

// Points the registry layer at a file in a scratch directory, writes fixture entries and deletes
// the keys again in TearDown. Declaration order matters: `registry_env_` and `tag_` are
// initialised from `scratch_.path()`, so `scratch_` must stay above them.
class InstalledApps : public ::testing::Test {
 protected:
  InstalledApps()
      : registry_env_("VELMORA_HOST_REGISTRY", (scratch_.path() / "host-registry.json").string()),
        tag_(scratch_.path().filename().string()) {}

  void TearDown() override {
    // Wine's registry outlives the test; the host's lives in scratch_.
    for (const std::string& key : written_) {
      // `written_` does not record the view a key was written through, so both are tried. Deleting
      // a key that is absent from one view, or already gone because its base was recorded once per
      // entry, just fails, and that result is dropped on purpose.
      for (const char* view : {"/reg:64", "/reg:32"}) {
        (void)platform::run_hidden_and_wait(platform::SystemProgram::kReg,
                                            {"delete", key, "/f", view});
      }
    }
  }

  // Writes the entries below `root` + `base` + the Uninstall key.
  void write(RegistryRoot root, RegistryView view, const std::string& base,
             const std::vector<Entry>& entries) {
    // Creating keys needs write access, so it is asked for explicitly here. A failed ASSERT in
    // this helper leaves only the helper; the calling test goes on with the failure recorded.
    Result<RegistryKey> root_key = RegistryKey::open_root(root, view, platform::RegistryAccess::kReadWrite);
    ASSERT_TRUE(root_key.ok()) << root_key.error();
    // An empty base addresses the real Uninstall key of the root. Otherwise the whole path is
    // nested, as in Software\X\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall, so that the
    // key at `base` can stand in for a root.
    const std::string prefix = (base.empty() ? "" : base + "\\") + std::string(UNINSTALL_KEY_PATH);
    for (const Entry& entry : entries) {
      Result<RegistryKey> key = root_key->create(prefix + "\\" + entry.key);
      ASSERT_TRUE(key.ok()) << key.error();
      for (const auto& [name, value] : entry.values) {
        ASSERT_TRUE(key->set_value(name, value).ok()) << entry.key << " " << name;
      }
      // What is recorded decides what TearDown deletes. Under a private base that is the base with
      // everything below it; under a real root it must be the single entry, since deleting the
      // prefix would remove the entries of other programs too.
      written_.push_back(std::string(platform::registry_root_name(root)) + "\\" +
                         (base.empty() ? prefix + "\\" + entry.key : base));
    }
  }

  // Entries collected from a private root below HKCU (one test key).
  std::vector<InstalledApp> collect(const std::vector<Entry>& entries,
                                    std::vector<InstalledApp> start = {}) {
    // The key depends only on `tag_`, so a second call within one test sees the first call's
    // entries as well unless `tag_` is changed in between.
    const std::string base = "Software\\VelmoraAppsTest" + tag_;
    write(RegistryRoot::kCurrentUser, RegistryView::kDefault, base, entries);
    Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault);
    EXPECT_TRUE(root.ok());
    // The collector appends the Uninstall path to whatever key it gets, so opening `base` and
    // passing it as the root keeps the real entries out of the result.
    Result<RegistryKey> fake_root = root->open(base);
    if (!fake_root.ok()) {
      ADD_FAILURE() << fake_root.error();
      return {};
    }
    // `start` is this function's own copy. New entries are appended behind those already in it,
    // and the caller's list stays as it was.
    collect_installed_apps_from_root(*fake_root, start);
    return start;
  }

  ScopedTempDir scratch_;
  ScopedEnv registry_env_;
  // The scratch directory's name, put into key names to keep them apart from those of other tests
  // and of installed programs.
  std::string tag_;
  // Full key paths starting with the root's name, the form that the reg tool's delete command
  // takes.
  std::vector<std::string> written_;
};

// `want` is compared with the whole collected list, order included, so an extra, missing or
// misplaced entry fails the case.
struct CollectCase {
  const char* what;
  std::vector<Entry> entries;
  std::vector<InstalledApp> want;
};

TEST_F(InstalledApps, CollectsOneRoot) {
  // The expected lists are in key order (A1, A2, ...), because collecting does not sort. An icon
  // path is taken from its text alone: C:\Tools\my.exe need not exist to be returned. Without a
  // usable icon or folder, the name loses its spaces and gains ".exe", so "My App 2" gives
  // MyApp2.exe and the id myapp2.exe. SystemComponent hides an entry only when it is a full
  // four-byte number 1; text "1", an eight-byte 1 and a two-byte value leave it listed.
  const std::vector<CollectCase> cases = {
      {"quoted icon with an index gives the bare path",
       {{"A1", {{"DisplayName", sz("  Editor \t")},
                {"DisplayIcon", sz("\"C:\\Program Files\\Editor\\Editor.exe\",0")}}}},
       {app("editor.exe", "Editor", "Editor.exe", "C:\\Program Files\\Editor\\Editor.exe")}},
      {"cut after the first .exe, inside a folder name",
       {{"A1", {{"DisplayName", sz("Odd")}, {"DisplayIcon", sz("C:\\Tools\\my.exedir\\run.exe")}}}},
       {app("my.exe", "Odd", "my.exe", "C:\\Tools\\my.exe")}},
      {"upper-case .EXE in the icon, quotes inside the trimmed text",
       {{"A1", {{"DisplayName", sz("Big")}, {"DisplayIcon", sz(" \"D:\\BIG.EXE\" ")}}}},
       {app("big.exe", "Big", "BIG.EXE", "D:\\BIG.EXE")}},
      {"neither value usable: the name gives the process name",
       {{"A1", {{"DisplayName", sz("My App 2")}, {"DisplayIcon", sz("C:\\x\\icon.ico")},
                {"InstallLocation", sz("C:\\definitely\\not\\here")}}}},
       {app("myapp2.exe", "My App 2", "MyApp2.exe")}},
      {"text types: expandable and multi-string names",
       {{"A1", {{"DisplayName", registry_text_value("%Tool%", reg_type::kExpandSz)}}},
        {"A2", {{"DisplayName", registry_multi_text_value({"Multi", "Line"})}}}},
       {app("%tool%.exe", "%Tool%", "%Tool%.exe"), app("multi\nline.exe", "Multi\nLine", "Multi\nLine.exe")}},
      {"system component only as a 4-byte number 1",
       {{"A1", {{"DisplayName", sz("Text One")}, {"SystemComponent", sz("1")}}},
        {"A2", {{"DisplayName", sz("Zero")}, {"SystemComponent", registry_dword_value(0)}}},
        {"A3", {{"DisplayName", sz("Qword")}, {"SystemComponent", raw(reg_type::kQword, std::string("\1\0\0\0\0\0\0\0", 8))}}},
        {"A4", {{"DisplayName", sz("Short")}, {"SystemComponent", raw(reg_type::kDword, std::string("\1\0", 2))}}}},
       {app("textone.exe", "Text One", "TextOne.exe"), app("zero.exe", "Zero", "Zero.exe"),
        app("qword.exe", "Qword", "Qword.exe"), app("short.exe", "Short", "Short.exe")}},
      {"release types without \"update\" stay",
       {{"A1", {{"DisplayName", sz("Hotfix")}, {"ReleaseType", sz("Hotfix")}}},
        {"A2", {{"DisplayName", sz("Numbered")}, {"ReleaseType", registry_dword_value(1)}}}},
       {app("hotfix.exe", "Hotfix", "Hotfix.exe"), app("numbered.exe", "Numbered", "Numbered.exe")}},
      {"same derived process name: the first wins",
       {{"A1", {{"DisplayName", sz("My App")}}}, {"A2", {{"DisplayName", sz("MyApp")}}}},
       {app("myapp.exe", "My App", "MyApp.exe")}},
      {"ids compare after ASCII lower-casing",
       {{"A1", {{"DisplayName", sz("One")}, {"DisplayIcon", sz("C:\\a\\Tool.exe")}}},
        {"A2", {{"DisplayName", sz("Two")}, {"DisplayIcon", sz("C:\\b\\TOOL.EXE")}}}},
       {app("tool.exe", "One", "Tool.exe", "C:\\a\\Tool.exe")}},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a new key, A3 and A4 of the four-entry case would still be there when the next case
    // writes only A1 and A2.
    tag_ += "x";  // a fresh key per case
    EXPECT_EQ(collect(c.entries), c.want);
  }
}

// Each case holds one entry that must be dropped. The blank name ends in U+3000, so trimming has
// to cover Unicode spaces as well as ASCII ones, and "UPDATE Rollup" shows that the search for
// "update" ignores case. An icon alone does not make up for a missing name.
TEST_F(InstalledApps, SkipsEntries) {
  const std::vector<CollectCase> cases = {
      {"no display name", {{"A1", {{"DisplayIcon", sz("C:\\a.exe")}}}}, {}},
      {"blank display name", {{"A1", {{"DisplayName", sz(" \t\u3000")}}}}, {}},
      {"display name of another type", {{"A1", {{"DisplayName", registry_dword_value(7)}}}}, {}},
      {"system component", {{"A1", {{"DisplayName", sz("Sys")}, {"SystemComponent", registry_dword_value(1)}}}}, {}},
      {"system component, big-endian",
       {{"A1", {{"DisplayName", sz("Sys")}, {"SystemComponent", registry_dword_value(1, reg_type::kDwordBigEndian)}}}}, {}},
      {"security update", {{"A1", {{"DisplayName", sz("KB1")}, {"ReleaseType", sz("Security Update")}}}}, {}},
      {"update rollup", {{"A1", {{"DisplayName", sz("KB2")}, {"ReleaseType", sz("UPDATE Rollup")}}}}, {}},
  };
  for (const CollectCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Leftover values would hide errors here: a SystemComponent of 1 from an earlier case would
    // drop the "Security Update" entry whatever its ReleaseType did.
    tag_ += "x";
    EXPECT_EQ(collect(c.entries), c.want);
  }
}

// The icon is an .ico file, so the search falls through to InstallLocation, whose spaces and
// quotes must be stripped before the folder can be listed. Only one file in it qualifies, which
// keeps the result independent of the order in which the directory is read.
TEST_F(InstalledApps, InstallFolderGivesItsFirstExecutable) {
  ScopedTempDir folder;
  ASSERT_TRUE(platform::write_file(folder.path() / "readme.txt", "x").ok());
  // std::filesystem treats a name that starts with its only dot as all stem, so extension() is
  // empty for this file.
  ASSERT_TRUE(platform::write_file(folder.path() / ".exe", "x").ok());  // no extension
  ASSERT_TRUE(platform::write_file(folder.path() / "Tool.EXE", "x").ok());
  const std::string location = platform::path_to_text_lossy(folder.path());
  // The path and process name keep the case found on disk, Tool.EXE; only the id is lower-cased,
  // to tool.exe.
  const std::string want = platform::path_to_text_lossy(folder.path() / "Tool.EXE");

  EXPECT_EQ(collect({{"A1", {{"DisplayName", sz("Tool")}, {"DisplayIcon", sz("C:\\App\\app.ico")},
                             {"InstallLocation", sz("  \"" + location + "\" ")}}}}),
            std::vector<InstalledApp>{app("tool.exe", "Tool", "Tool.EXE", want)});
}

// De-duplication also covers entries the list held before the call. Both editors have the id
// editor.exe, so the later one is dropped although its name and path differ, and the earlier
// record is not updated.
TEST_F(InstalledApps, EarlierListEntriesWin) {
  const std::vector<InstalledApp> earlier = {app("editor.exe", "Editor (64)", "Editor.exe", "C:\\e\\Editor.exe")};
  EXPECT_EQ(collect({{"A1", {{"DisplayName", sz("Editor (32)")}, {"DisplayIcon", sz("C:\\x86\\editor.exe")}}},
                     {"A2", {{"DisplayName", sz("Other")}}}},
                    earlier),
            (std::vector<InstalledApp>{earlier[0], app("other.exe", "Other", "Other.exe")}));
}

TEST_F(InstalledApps, MissingUninstallKeyAddsNothing) {
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault,
                                                    platform::RegistryAccess::kReadWrite);
  ASSERT_TRUE(root.ok());
  // Only the parent key is created, so the collector finds no Uninstall key below it. It has no
  // way to report an error; the list simply stays empty.
  Result<RegistryKey> software = root->create("Software\\VelmoraAppsEmpty" + tag_);
  ASSERT_TRUE(software.ok());
  // This test does not go through write(), so it has to register its key for TearDown itself.
  written_.push_back("HKEY_CURRENT_USER\\Software\\VelmoraAppsEmpty" + tag_);
  std::vector<InstalledApp> apps;
  collect_installed_apps_from_root(*software, apps);
  EXPECT_TRUE(apps.empty());
}

// The command over the real three roots; other programs (Wine's own) may be
// installed, so only this test's entries are looked at.
TEST_F(InstalledApps, ListsThreeRootsOnceEachSorted) {
  // The prefix marks this test's entries among everything installed. Its trailing space separates
  // it from the name and disappears again in derived process names.
  const std::string p = "Velmora" + tag_ + " ";
  // Without an icon the id comes from the prefixed name and is therefore unique to this test; with
  // one it is the icon's file name, which lets two entries share an id on purpose.
  auto entry = [&](std::string key, std::string name, std::string icon = "") {
    Entry e{"VelmoraTest" + tag_ + key, {{"DisplayName", sz(p + name)}}};
    if (!icon.empty()) e.values.push_back({"DisplayIcon", sz(icon)});
    return e;
  };
  // The 64-bit view is read first, so its "beta" claims the id shared.exe and "beta (32)" from the
  // 32-bit view is dropped.
  write(RegistryRoot::kLocalMachine, RegistryView::k64, "",
        {entry("1", "beta", "C:\\64\\shared.exe"), entry("2", "Яблоко")});
  write(RegistryRoot::kLocalMachine, RegistryView::k32, "",
        {entry("1", "beta (32)", "C:\\32\\Shared.exe"), entry("3", "Alpha")});
  // "BETA" and "alpha" equal earlier names once lower-cased but have ids of their own, so they
  // stay. The stable sort must then leave them behind the machine-wide "beta" and "Alpha".
  write(RegistryRoot::kCurrentUser, RegistryView::kDefault, "",
        {entry("4", "BETA"), entry("5", "zulu"), entry("6", "alpha", "C:\\u\\user.exe")});

  Result<std::vector<InstalledApp>> apps = list_installed_apps();
  ASSERT_TRUE(apps.ok()) << apps.error();
  std::vector<std::string> names;
  for (const InstalledApp& a : *apps) {
    if (a.name.starts_with(p)) names.push_back(a.name.substr(p.size()) + " " + a.id);
  }
  // The start of a derived id: with the tag "abc" the prefix is "Velmoraabc ", and `d` becomes
  // "velmoraabc".
  const std::string d = to_lower_ascii(p.substr(0, p.size() - 1));
  // Cyrillic sorts behind ASCII because its UTF-8 bytes are larger. The last id keeps its capital
  // Я, since ids are lower-cased for A-Z only.
  EXPECT_THAT(names, ::testing::ElementsAre(
                         "Alpha " + d + "alpha.exe", "alpha user.exe", "beta shared.exe",
                         "BETA " + d + "beta.exe", "zulu " + d + "zulu.exe", "Яблоко " + d + "Яблоко.exe"));
}

#ifndef _WIN32
// Only the two HKEY_LOCAL_MACHINE opens can fail the command.
TEST_F(InstalledApps, UnreadableRegistryFailsAtTheFirstMachineView) {
  // A lone brace is not complete JSON. The file is the one the fixture's environment variable
  // names, so the first open already fails, and the message has to name the 64-bit view.
  ASSERT_TRUE(platform::write_file(scratch_.path() / "host-registry.json", "{").ok());
  Result<std::vector<InstalledApp>> apps = list_installed_apps();
  ASSERT_FALSE(apps.ok());
  EXPECT_THAT(apps.error(), ::testing::StartsWith("Не удалось открыть HKLM 64: host registry "));
}
#else
TEST_F(InstalledApps, UnreadableRegistryFailsAtTheFirstMachineView) {
  GTEST_SKIP() << "host only: a damaged registry stand-in file is what makes the machine view fail";
}
#endif

TEST(InstalledAppOrder, UnicodeLowerCasedBytes) {
  // "ä" starts with byte C3 in UTF-8 and "z" is 7A, so accented letters come after the whole ASCII
  // alphabet and not next to "a".
  EXPECT_TRUE(compare_installed_apps(app("", "Zeta", ""), app("", "Ärger", "")));
  EXPECT_TRUE(compare_installed_apps(app("", "zz", ""), app("", "Ёж", "")));
  // After lower-casing, "ä" starts with C3 and "ё" with D1.
  EXPECT_TRUE(compare_installed_apps(app("", "ÄRGER", ""), app("", "Ёж", "")));
  // Both become "app". Equal names must give false, because sorting requires a strict order.
  EXPECT_FALSE(compare_installed_apps(app("", "App", ""), app("", "aPP", "")));
  EXPECT_TRUE(compare_installed_apps(app("", "App", ""), app("", "apple", "")));
  // Lower-casing must reach É too: the first name becomes "école", a prefix of "école2", and the
  // shorter one sorts first.
  EXPECT_TRUE(compare_installed_apps(app("", "ÉCOLE", ""), app("", "école2", "")));
}

// The comparison is on exact text, so key order, the lack of spaces and the escaping of quotes and
// backslashes are all fixed. A missing path is written as null and its key is not left out.
TEST(InstalledAppJson, KeysInOrderAndNullPath) {
  EXPECT_EQ(serialize_installed_app(app("a.exe", "A \"q\"", "A.exe", "C:\\A.exe")),
            R"({"id":"a.exe","name":"A \"q\"","process_name":"A.exe","exe_path":"C:\\A.exe"})");
  EXPECT_EQ(serialize_installed_app(app("b.exe", "B", "b.exe")),
            R"({"id":"b.exe","name":"B","process_name":"b.exe","exe_path":null})");
}

}  // namespace
}  // namespace velmora
