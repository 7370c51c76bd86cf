#include "native/shell/bridge/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/platform/files.h"
#include "native/shell/bridge/command_binding.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

constexpr char kDefaults[] =
    R"({"subscriptionUrl":"","autoConnect":false,"autoLaunch":false,"startMinimized":false,)"
    R"("lastServerId":"","core":"mihomo","connectionMode":"proxy","appRoutes":[]})";

// The answer as "ok <json>" or "err <text>", for compact tables.
std::string run(std::string_view name, std::string_view args, SharedObjects& shared) {
  std::optional<CommandAnswer> answer = dispatch_command(name, Json::parse(args), shared);
  if (!answer) return "not handled";
  return answer->ok() ? "ok " + answer->value() : "err " + answer->error();
}

class Dispatcher : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  SharedObjects shared_ = make_shared_objects();
  std::filesystem::path file_ = dir_.path() / "VelmoraVPN" / "settings.json";
};

TEST_F(Dispatcher, NamesAreMatchedExactly) {
  for (const char* name : {"", "Get_settings", "GET_SETTINGS", "get_settings ", " get_settings",
                           "getSettings", "get-settings", "no_such_command"}) {
    EXPECT_EQ(dispatch_command(name, Json::object(), shared_), std::nullopt) << name;
  }
  EXPECT_EQ(command_not_found_text("Get_settings"), "Command Get_settings not found");
}

struct Row {
  const char* name;
  const char* args;
  std::string answer;
};

TEST_F(Dispatcher, SettingsCommands) {
  const std::string missing =
      "err invalid args `settings` for command `save_settings`: command save_settings missing "
      "required key settings";
  const std::string bad = "err invalid args `settings` for command `save_settings`: ";
  const Row rows[] = {
      {"get_settings", "{}", std::string("ok ") + kDefaults},
      {"get_settings", R"({"unused": 1})", std::string("ok ") + kDefaults},
      {"save_settings", "{}", missing},
      {"save_settings", "null", missing},
      {"save_settings", R"({"Settings": {}})", missing},
      {"save_settings", R"({"settings": null})", bad + "invalid type: null, expected struct AppSettings"},
      {"save_settings", R"({"settings": 5})", bad + "invalid type: integer `5`, expected struct AppSettings"},
      {"save_settings", R"({"settings": "{}"})",
       bad + "invalid type: string \"{}\", expected struct AppSettings"},
      {"save_settings", R"({"settings": {"autoConnect": "yes"}})",
       bad + "invalid type: string \"yes\", expected a boolean"},
      {"save_settings", R"({"settings": {"core": null}})", bad + "invalid type: null, expected a string"},
      {"save_settings", R"({"settings": {"appRoutes": [{"mode": "vpn"}]}})",
       bad + "missing field `processName`"},
      {"save_settings", R"({"settings": {"appRoutes": [["a.exe"]]}})",
       bad + "invalid length 1, expected struct AppRouteItem with 2 elements"},
      {"save_settings", R"({"settings": ["", false, false, false, "", "", "", [], 1]})",
       bad + "invalid length 9, expected fewer elements in array"},
      {"get_settings", "{}", std::string("ok ") + kDefaults},  // nothing was written
      {"save_settings", R"({"settings": {"core": "xray", "theme": "dark"}, "extra": true})", "ok null"},
      {"get_settings", "{}",
       R"(ok {"subscriptionUrl":"","autoConnect":false,"autoLaunch":false,"startMinimized":false,)"
       R"("lastServerId":"","core":"xray","connectionMode":"proxy","appRoutes":[]})"},
      {"save_settings", R"({"settings": ["https://s/Подписка", true, false, false, "id", "mihomo", "tun", [["a.exe", "direct"]]]})",
       "ok null"},
      {"get_settings", "{}",
       R"(ok {"subscriptionUrl":"https://s/Подписка","autoConnect":true,"autoLaunch":false,)"
       R"("startMinimized":false,"lastServerId":"id","core":"mihomo","connectionMode":"tun",)"
       R"("appRoutes":[{"processName":"a.exe","mode":"direct"}]})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(run(row.name, row.args, shared_), row.answer) << row.name << " " << row.args;
  }
}

TEST_F(Dispatcher, BodyErrorsPassUnchanged) {
  ASSERT_TRUE(platform::make_directories(file_.parent_path()).ok());
  ASSERT_TRUE(platform::write_file(file_, "{\"autoConnect\": 1}").ok());
  EXPECT_EQ(run("get_settings", "{}", shared_),
            "err Не удалось распарсить settings.json: invalid type: integer `1`, expected a "
            "boolean at line 1 column 17");
}

TEST_F(Dispatcher, DeepLinkCommands) {
  EXPECT_EQ(run("get_startup_deep_links", "{}", shared_), "ok []");
  shared_.pending_deep_links->lock()->assign({"velmora://import?url=a", "VELMORA://add"});
  EXPECT_EQ(run("take_pending_deep_links", "{}", shared_),
            R"(ok ["velmora://import?url=a","VELMORA://add"])");
  EXPECT_EQ(run("take_pending_deep_links", "{}", shared_), "ok []");

  shared_.pending_deep_links.reset();
  EXPECT_EQ(run("take_pending_deep_links", "{}", shared_),
            "err state `PendingDeepLinks` is not managed for command `take_pending_deep_links`");
}

// Bodies for the binding tests; they record what reached them.
int calls = 0;
std::vector<std::string> seen;

Status three_texts(const std::string& title, const std::string& body, const std::string& level) {
  ++calls;
  seen = {title, body, level};
  return Ok();
}
Result<Json> service_json(const std::string& url) {
  ++calls;
  if (url.empty()) return Err("Ошибка сервиса: пусто");
  return Json::parse(R"({"b": 1, "a": {"d": [1, 2.5, "т"], "c": null}})");
}
std::vector<std::string> with_queue(PendingDeepLinks& queue, const std::string& url) {
  ++calls;
  return {url, std::to_string(queue.lock()->size())};
}
Status with_state(AppState&) {
  ++calls;
  return Ok();
}

struct BindingRow {
  CommandRunner runner;
  const char* name;
  const char* args;
  std::string answer;
  int calls;
};

TEST(CommandBinding, ReadsArgumentsInKeyOrderThenTheSharedObject) {
  SharedObjects shared = make_shared_objects();
  shared.app_state.reset();  // not managed here
  const BindingRow rows[] = {
      {wire(&three_texts, {"title", "body", "level"}), "show_subscription_notification",
       R"({"level": "warn", "body": "b", "title": "  t ", "extra": 1})", "ok null", 1},
      {wire(&three_texts, {"title", "body", "level"}), "show_subscription_notification",
       R"({"body": 5})",
       "err invalid args `title` for command `show_subscription_notification`: command "
       "show_subscription_notification missing required key title",
       0},
      {wire(&three_texts, {"title", "body", "level"}), "show_subscription_notification",
       R"({"title": "t", "body": 5})",
       "err invalid args `body` for command `show_subscription_notification`: invalid type: "
       "integer `5`, expected a string",
       0},
      {wire(&three_texts, {"title", "body", "level"}), "show_subscription_notification",
       R"({"title": "t", "body": "b", "level": null})",
       "err invalid args `level` for command `show_subscription_notification`: invalid type: null, "
       "expected a string",
       0},
      {wire(&service_json, {"subscriptionUrl"}), "fetch_subscription_overview",
       R"({"subscriptionUrl": "https://x"})", R"(ok {"a":{"c":null,"d":[1,2.5,"т"]},"b":1})", 1},
      {wire(&service_json, {"subscriptionUrl"}), "fetch_subscription_overview",
       R"({"subscriptionUrl": ""})", "err Ошибка сервиса: пусто", 1},
      {wire(&service_json, {"subscriptionUrl"}), "fetch_subscription_overview",
       R"({"subscriptionUrl": ["x"]})",
       "err invalid args `subscriptionUrl` for command `fetch_subscription_overview`: invalid type: "
       "sequence, expected a string",
       0},
      {wire(&service_json, {"subscriptionUrl"}), "fetch_subscription_overview",
       R"({"subscriptionUrl": true})",
       "err invalid args `subscriptionUrl` for command `fetch_subscription_overview`: invalid type: "
       "boolean `true`, expected a string",
       0},
      {wire(&with_queue, {"url"}), "open_external_url", R"({"url": "u"})", R"(ok ["u","0"])", 1},
      {wire(&with_queue, {"url"}), "open_external_url", R"({"url": 1.5})",
       "err invalid args `url` for command `open_external_url`: invalid type: floating point "
       "`1.5`, expected a string",
       0},
      // The shared object is taken after the arguments.
      {wire(&with_state, {}), "stop_vpn", "{}",
       "err state `AppState` is not managed for command `stop_vpn`", 0},
  };
  for (const auto& row : rows) {
    calls = 0;
    CommandAnswer a = row.runner(row.name, Json::parse(row.args), shared);
    EXPECT_EQ(a.ok() ? "ok " + a.value() : "err " + a.error(), row.answer) << row.args;
    EXPECT_EQ(calls, row.calls) << row.args;
  }
}

TEST(CommandBinding, TextsArriveAsGiven) {
  SharedObjects shared = make_shared_objects();
  CommandAnswer a = wire(&three_texts, {"title", "body", "level"})(
      "show_subscription_notification",
      Json::parse(R"({"title": " Т ", "body": "", "level": "INFO\n"})"), shared);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(seen, (std::vector<std::string>{" Т ", "", "INFO\n"}));
}

TEST(CommandBinding, ArgumentErrorComesBeforeAMissingSharedObject) {
  SharedObjects shared = make_shared_objects();
  shared.pending_deep_links.reset();
  CommandRunner runner = wire(&with_queue, {"url"});
  CommandAnswer no_arg = runner("x", Json::object(), shared);
  ASSERT_FALSE(no_arg.ok());
  EXPECT_EQ(no_arg.error(), "invalid args `url` for command `x`: command x missing required key url");
  CommandAnswer no_state = runner("x", Json::parse(R"({"url": "u"})"), shared);
  ASSERT_FALSE(no_state.ok());
  EXPECT_EQ(no_state.error(), "state `PendingDeepLinks` is not managed for command `x`");
}

}  // namespace
}  // namespace velmora
