#include "native/settings/settings.h"

#include <chrono>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {

void PrintTo(const AppSettings& s, std::ostream* os) {
  Result<std::string> text = settings_to_pretty_json(s);
  *os << (text ? *text : text.error());
}

namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;
using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

constexpr char kDefaultFile[] =
    "{\n"
    "  \"subscriptionUrl\": \"\",\n"
    "  \"autoConnect\": false,\n"
    "  \"autoLaunch\": false,\n"
    "  \"startMinimized\": false,\n"
    "  \"lastServerId\": \"\",\n"
    "  \"core\": \"mihomo\",\n"
    "  \"connectionMode\": \"proxy\",\n"
    "  \"appRoutes\": []\n"
    "}";

// A per-user data folder of its own for each test.
class SettingsStore : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  std::filesystem::path data_ = dir_.path() / "VelmoraVPN";
  std::filesystem::path file_ = data_ / "settings.json";

  void put_file(std::string_view text) {
    ASSERT_TRUE(platform::make_directories(data_).ok());
    ASSERT_TRUE(platform::write_file(file_, text).ok());
  }
  std::string file_text() {
    Result<std::optional<std::string>> text = platform::read_file(file_);
    EXPECT_TRUE(text.ok() && text->has_value());
    return text.ok() && *text ? **text : "";
  }
};

AppSettings with(void (*change)(AppSettings&)) {
  AppSettings s = default_app_settings();
  change(s);
  return s;
}

TEST(DefaultAppSettings, HoldTheDocumentedDefaults) {
  const AppSettings s = default_app_settings();
  EXPECT_EQ(s.subscriptionUrl, "");
  EXPECT_FALSE(s.autoConnect);
  EXPECT_FALSE(s.autoLaunch);
  EXPECT_FALSE(s.startMinimized);
  EXPECT_EQ(s.lastServerId, "");
  EXPECT_EQ(s.core, "mihomo");
  EXPECT_EQ(s.connectionMode, "proxy");
  EXPECT_TRUE(s.appRoutes.empty());
}

struct Accept {
  const char* file;
  AppSettings settings;
};

TEST_F(SettingsStore, ReadsTheFile) {
  const Accept cases[] = {
      {"{}", default_app_settings()},
      {"[]", default_app_settings()},
      {" \t\r\n{}\n\n", default_app_settings()},
      {R"({"Core": "xray"})", default_app_settings()},
      {R"({"theme": {"nested": [1, 2]}, "subscriptionUrl": "https://a/b"})",
       with([](AppSettings& s) { s.subscriptionUrl = "https://a/b"; })},
      {R"(["u", true])", with([](AppSettings& s) {
         s.subscriptionUrl = "u";
         s.autoConnect = true;
       })},
      {R"(["u", false, true, true, "id", " XRAY ", "TUN", [["a.exe", "vpn"], {"mode": "direct", "processName": "b.exe", "x": 1}]])",
       with([](AppSettings& s) {
         s.subscriptionUrl = "u";
         s.autoLaunch = true;
         s.startMinimized = true;
         s.lastServerId = "id";
         s.core = " XRAY ";
         s.connectionMode = "TUN";
         s.appRoutes = {{"a.exe", "vpn"}, {"b.exe", "direct"}};
       })},
      {"\xEF\xBB\xBF{}", default_app_settings()},
      {"\xEF\xBB\xBF\r\n{\"core\": \"xray\"}", with([](AppSettings& s) { s.core = "xray"; })},
      {R"({"subscriptionUrl": "q\"b\\/\u0001 Подписка"})",
       with([](AppSettings& s) { s.subscriptionUrl = "q\"b\\/\x01 Подписка"; })},
  };
  for (const auto& c : cases) {
    put_file(c.file);
    Result<AppSettings> s = get_settings();
    ASSERT_TRUE(s.ok()) << c.file << ": " << s.error();
    EXPECT_EQ(*s, c.settings) << c.file;
  }
}

struct Reject {
  std::string file;
  const char* error;
};

TEST_F(SettingsStore, RefusesDamagedFiles) {
  const Reject cases[] = {
      {"", "EOF while parsing a value"},
      {"  \n ", "EOF while parsing a value"},
      {"\xEF\xBB\xBF", "EOF while parsing a value"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "expected value"},
      {" \xEF\xBB\xBF{}", "expected value"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {"\"text\"", "invalid type: string \"text\", expected struct AppSettings"},
      {"{\"autoConnect\": null}", "invalid type: null, expected a boolean"},
      {"{\"autoConnect\": 1}", "invalid type: integer `1`, expected a boolean"},
      {"{\"core\": \"a\", \"core\": \"b\"}", "duplicate field `core`"},
      {"{\"appRoutes\": {}}", "invalid type: map, expected a sequence"},
      {"{\"appRoutes\": [{\"processName\": \"a.exe\"}]}",
       "missing field `mode`"},
      {"{\"appRoutes\": [{\"processName\": \"a\", \"mode\": \"vpn\", \"mode\": \"x\"}]}",
       "duplicate field `mode`"},
      {"{\"appRoutes\": [[\"a.exe\"]]}",
       "invalid length 1, expected struct AppRouteItem with 2 elements"},
      {"{\"appRoutes\": [[\"a.exe\", \"vpn\", \"x\"]]}", "trailing characters"},
      {"{\"appRoutes\": [5]}",
       "invalid type: integer `5`, expected struct AppRouteItem"},
      {"[\"\", false, false, false, \"\", \"\", \"\", [], 9]", "trailing characters"},
      {"{} {}", "trailing characters"},
      {"{\"x\": [1,}", "expected value"},
  };
  for (const auto& c : cases) {
    put_file(c.file);
    Result<AppSettings> s = get_settings();
    ASSERT_FALSE(s.ok()) << c.file;
    // Where the reader points is its own business; the message is not.
    EXPECT_THAT(s.error(), StartsWith(std::string("Не удалось распарсить settings.json: ") + c.error +
                                      " at line "))
        << c.file;
  }
}

TEST_F(SettingsStore, MissingFileGivesDefaultsAndWritesNothing) {
  ASSERT_FALSE(std::filesystem::exists(data_));
  Result<AppSettings> s = get_settings();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(*s, default_app_settings());
  EXPECT_TRUE(std::filesystem::is_directory(data_));
  EXPECT_TRUE(std::filesystem::is_empty(data_));
}

TEST_F(SettingsStore, UnreadableFile) {
  ASSERT_TRUE(platform::make_directories(file_).ok());  // a folder in its place
  Result<AppSettings> s = get_settings();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error(), MatchesRegex("Не удалось прочитать settings.json: .+ \\(os error .+\\)"));
}

TEST_F(SettingsStore, InvalidUtf8IsUnreadable) {
  put_file("{\"subscriptionUrl\": \"\xFF\"}");
  Result<AppSettings> s = get_settings();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "Не удалось прочитать settings.json: stream did not contain valid UTF-8 (invalid byte "
            "at offset 21)");
}

TEST(SettingsDataDir, FolderThatCannotBeMade) {
  ScopedTempDir dir;
  ASSERT_TRUE(platform::write_file(dir.path() / "file", "x").ok());
  ScopedEnv local("LOCALAPPDATA", (dir.path() / "file").string());
  const std::string expected = "Не удалось создать app dir: .+ \\(os error .+\\)";
  Result<std::filesystem::path> made = platform::app_data_dir();
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(made.error(), MatchesRegex(expected));
  Result<AppSettings> read = get_settings();
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error(), MatchesRegex(expected));
  Status saved = save_settings(default_app_settings());
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error(), MatchesRegex(expected));
}

TEST_F(SettingsStore, DefaultsAreTenLines) {
  ASSERT_TRUE(save_settings(default_app_settings()).ok());
  EXPECT_EQ(file_text(), kDefaultFile);
}

TEST_F(SettingsStore, ExactBytesOfRoutesEscapesAndCyrillic) {
  AppSettings s = default_app_settings();
  s.subscriptionUrl = "https://x/\"q\"\\Подписка\t\x01\x1f";
  s.lastServerId = "Сервер/1";
  s.appRoutes = {{"a.exe", "vpn"}, {"Б.exe", "direct"}};
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"subscriptionUrl\": \"https://x/\\\"q\\\"\\\\Подписка\\t\\u0001\\u001f\",\n"
            "  \"autoConnect\": false,\n"
            "  \"autoLaunch\": false,\n"
            "  \"startMinimized\": false,\n"
            "  \"lastServerId\": \"Сервер/1\",\n"
            "  \"core\": \"mihomo\",\n"
            "  \"connectionMode\": \"proxy\",\n"
            "  \"appRoutes\": [\n"
            "    {\n"
            "      \"processName\": \"a.exe\",\n"
            "      \"mode\": \"vpn\"\n"
            "    },\n"
            "    {\n"
            "      \"processName\": \"Б.exe\",\n"
            "      \"mode\": \"direct\"\n"
            "    }\n"
            "  ]\n"
            "}");
  Result<AppSettings> back = get_settings();
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST_F(SettingsStore, SaveRepairsADamagedFileAndDropsUnknownKeys) {
  put_file("{\"theme\": \"dark\", ");
  ASSERT_FALSE(get_settings().ok());
  ASSERT_TRUE(save_settings(default_app_settings()).ok());
  EXPECT_EQ(file_text(), kDefaultFile);

  put_file("{\"theme\": \"dark\", \"core\": \"xray\"}");
  Result<AppSettings> s = get_settings();
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(save_settings(*s).ok());
  EXPECT_EQ(file_text().find("theme"), std::string::npos);
  EXPECT_NE(file_text().find("\"core\": \"xray\""), std::string::npos);
}

TEST_F(SettingsStore, SaveAfterAByteOrderMarkWritesNone) {
  put_file("\xEF\xBB\xBF{\"core\": \"xray\"}");
  Result<AppSettings> s = get_settings();
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_TRUE(save_settings(*s).ok());
  EXPECT_THAT(file_text(), StartsWith("{\n  \"subscriptionUrl\""));
}

// Files beside settings.json by name, and how long ago each last changed.
struct NearbyFile {
  const char* name;
  std::chrono::seconds age;
};

TEST_F(SettingsStore, SaveRemovesNewFilesThatKilledSavesLeft) {
  // What an earlier save killed in the middle left.
  const NearbyFile removed[] = {
      {"settings.json.tmp-4242-0", std::chrono::hours(2)},
      {"settings.json.tmp-1-17", std::chrono::seconds(90)},
      {"settings.json.tmp-4294967295-123456", std::chrono::hours(24 * 30)},
  };
  const NearbyFile kept[] = {
      // A save under way in another process.
      {"settings.json.tmp-4243-0", std::chrono::seconds(0)},
      // Not the names our saves use.
      {"settings.json.tmp-4242", std::chrono::hours(2)},
      {"settings.json.tmp-4242-", std::chrono::hours(2)},
      {"settings.json.tmp-x-1", std::chrono::hours(2)},
      {"settings.json.tmp-1-2.bak", std::chrono::hours(2)},
      {"settings.json.bak", std::chrono::hours(2)},
      {"Settings.json.tmp-1-2x", std::chrono::hours(2)},
      {"velmorageo.active.json.tmp-1-2", std::chrono::hours(2)},
  };
  ASSERT_TRUE(platform::make_directories(data_).ok());
  const auto now = std::filesystem::file_time_type::clock::now();
  auto place = [&](const NearbyFile& f) {
    const std::filesystem::path path = data_ / f.name;
    ASSERT_TRUE(platform::write_file(path, "{\"core\": ").ok()) << f.name;
    std::filesystem::last_write_time(path, now - f.age);
  };
  for (const auto& f : removed) place(f);
  for (const auto& f : kept) place(f);

  ASSERT_TRUE(save_settings(default_app_settings()).ok());
  EXPECT_EQ(file_text(), kDefaultFile);
  for (const auto& f : removed) EXPECT_FALSE(std::filesystem::exists(data_ / f.name)) << f.name;
  for (const auto& f : kept) EXPECT_TRUE(std::filesystem::exists(data_ / f.name)) << f.name;
}

TEST_F(SettingsStore, WriterFailureLeavesTheFileAlone) {
  put_file("{}");
  AppSettings s = default_app_settings();
  s.subscriptionUrl = "\xFF";
  Status saved = save_settings(s);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Не удалось сериализовать settings.json: invalid UTF-8 in string");
  EXPECT_EQ(file_text(), "{}");
}

TEST_F(SettingsStore, WriteFailure) {
  ASSERT_TRUE(platform::make_directories(file_ / "inside").ok());  // a folder in its place
  Status saved = save_settings(default_app_settings());
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error(), StartsWith("Не удалось записать settings.json: "));
  EXPECT_THAT(saved.error(), MatchesRegex(".+ \\(os error .+\\)"));
  EXPECT_TRUE(std::filesystem::is_directory(file_ / "inside"));
}

}  // namespace
}  // namespace velmora
