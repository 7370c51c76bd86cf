/*
 * Exercises the bridge from the page's call text to its answer, partly through pure functions and
 * partly through a whole ShellApp over a FakeShell. The tests without a fixture check the call
 * reader and the script and body writers on fixed rows. The fixture tests send JSON texts to the
 * bridge, wait for the reply and compare it as "ok <json>" or "err <text>", then look at what
 * reached the shell. The threading tests hold one call open on purpose and check what other calls
 * do meanwhile, so each first makes sure that the slow call has really begun.
 */
#include "native/shell/bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "native/common/maker.h"
#include "native/settings/settings.h"
#include "native/shell/app/fake_shell.h"
#include "native/shell/app/shell.h"
#include "native/shell/bridge/dispatcher.h"
#include "native/shell/services/app_config.h"
#include "native/shell/services/updater.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/silent_listener.h"

namespace velmora {
namespace {

using velmora::testing::FakeShell;
using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

// "ok <json>" / "err <text>" of one call, waited for.
// The promise is shared with the answer callback: set_value may still be
// running on the command thread when get() returns here.
std::string call(Bridge& bridge, std::string_view text) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = answer->get_future();
  // BridgeReply is a std::function, which needs a copyable callable. A promise can only be moved,
  // so the lambda holds it through the shared pointer. A second reply would make set_value throw.
  bridge.handle(text, [answer](std::optional<std::int64_t>, CommandAnswer a) {
    answer->set_value(a ? "ok " + *a : "err " + a.error());
  });
  // Waits without a limit: a call that is never answered shows up as a hung test, not as a
  // failure.
  return result.get();
}

// A loopback update host under the production name (plain HTTP where the
// test server has no TLS); the routing ends with it.
struct UpdateHost {
  // With TLS the client keeps using the production host name and the routing leads it to the local
  // server. Without TLS the base is the server's own address and only the https rule is relaxed.
  UpdateHost() {
#ifdef VELMORA_TEST_TLS
    server = testing::HttpTestServer::start_tls({std::string(maker::UPDATE_HOST)});
    testing::route_hosts_to(*server, {std::string(maker::UPDATE_HOST)});
    base = "https://" + std::string(maker::UPDATE_HOST);
#else
    server = testing::HttpTestServer::start();
    base = server->base_url();
    // No TLS test server here: let the https-only update client speak plain http.
    platform::set_http_test_routing({.plain_http = true});
#endif
  }
  // The body runs before the members are destroyed, so the routing is gone before the server it
  // may point at.
  ~UpdateHost() { testing::clear_http_test_routing(); }
  // Starts from the default config and replaces only the manifest address, so the rest is what the
  // program itself would use.
  UpdaterConfig config() const {
    UpdaterConfig config = default_updater_config();
    config.manifest_url = base + std::string(UPDATE_MANIFEST_PATH);
    return config;
  }
  std::unique_ptr<testing::HttpTestServer> server;
  std::string base;
};

// The program's bridge over the tests' shell.
class BridgeTest : public ::testing::Test {
 protected:
  // Hides the free function of the same name inside the fixture, hence the qualified call here and
  // in tests that use a bridge of their own.
  std::string call(std::string_view text) { return velmora::call(bridge_, text); }

  // The order of these members matters. The folder must exist before the two variables take its
  // path, and both must be set before app_ is built. Destruction runs backwards, so app_ goes
  // while the shell, the variables and the folder are still there.
  ScopedTempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", dir_.path().string()};
  // The host's start-at-login entries.
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  FakeShell shell_;
  ShellApp app_{shell_};
  // Both references point into app_, so they must be declared after it.
  SharedObjects& shared_ = app_.shared();
  Bridge& bridge_ = app_.bridge();
};

// A missing or null `args` becomes {}, an unknown key such as "more" is ignored, keys may come in
// any order and an empty name is still a text. The id 9007199254740991 is 2^53 - 1, the largest
// integer up to which a JavaScript number is exact.
TEST(BridgeCallText, Accepted) {
  struct Row {
    const char* text;
    std::int64_t id;
    const char* name;
    const char* args;
  } rows[] = {
      {R"({"id":1,"name":"get_settings","args":{}})", 1, "get_settings", "{}"},
      {R"({"id":7,"name":"x"})", 7, "x", "{}"},
      {R"({"id":-3,"name":"x","args":null})", -3, "x", "{}"},
      {R"({"args":{"a":[1]},"name":"","id":9007199254740991,"more":0})", 9007199254740991, "",
       R"({"a":[1]})"},
  };
  for (const Row& r : rows) {
    Result<BridgeCall> call = parse_bridge_call(r.text);
    ASSERT_TRUE(call) << r.text << ": " << call.error();
    EXPECT_EQ(call->id, r.id);
    EXPECT_EQ(call->name, r.name);
    // Compares parsed values, so spacing and key order don't matter.
    EXPECT_EQ(call->args, Json::parse(r.args));
  }
}

// Covers text that isn't JSON or isn't an object, an id that is missing, quoted or fractional, a
// bad name, bad `args` and text after the object. Only the shared prefix is checked, which leaves
// the wording of each reason free.
TEST(BridgeCallText, Refused) {
  for (const char* text : {"", "[]", "null", R"({"name":"x"})", R"({"id":"1","name":"x"})",
                           R"({"id":1.5,"name":"x"})", R"({"id":1})", R"({"id":1,"name":2})",
                           R"({"id":1,"name":"x","args":[]})", R"({"id":1,"name":"x","args":"a"})",
                           R"({"id":1,"name":"x"} trailing)"}) {
    Result<BridgeCall> call = parse_bridge_call(text);
    ASSERT_FALSE(call) << text;
    EXPECT_THAT(call.error(), ::testing::StartsWith("invalid bridge call: ")) << text;
  }
}

TEST_F(BridgeTest, CommandsReachTheDispatcher) {
  // The dispatcher's own answer, unchanged.
  EXPECT_EQ(call(R"({"id":1,"name":"get_settings","args":{}})"),
            "ok " + dispatch_command("get_settings", Json::object(), shared_)->value());
  // Without pending links the answer is an empty list, not null. The call also leaves out `args`,
  // which the reader turns into {}.
  EXPECT_EQ(call(R"({"id":2,"name":"take_pending_deep_links"})"), "ok []");
  // The text is built by read_arg: its prefix names the key and the command, then comes the
  // reason. Reading fails before the body runs, so nothing is saved.
  EXPECT_EQ(call(R"({"id":3,"name":"save_settings","args":{}})"),
            "err invalid args `settings` for command `save_settings`: command save_settings "
            "missing required key settings");
}

TEST_F(BridgeTest, NamesOutsideTheGrantListNeverReachAHandler) {
  // A dot in the name selects the "not allowed" text, otherwise it is "not found". Matching is
  // case-sensitive: Window.hide is refused although window.hide is granted. The empty name has no
  // dot and leaves two spaces in its answer.
  const std::pair<const char*, const char*> rows[] = {
      {"Get_settings", "err Command Get_settings not found"},
      {"shell.open", "err shell.open not allowed"},
      {"process.spawn", "err process.spawn not allowed"},
      {"notification.notify", "err notification.notify not allowed"},
      {"window.close", "err window.close not allowed"},
      {"Window.hide", "err Window.hide not allowed"},
      {"dialog.open", "err dialog.open not allowed"},
      {"updater.install", "err updater.install not allowed"},
      {"", "err Command  not found"},
  };
  for (const auto& [name, answer] : rows) {
    Json call = {{"id", 1}, {"name", name}, {"args", Json::object()}};
    // `this->` is needed because the local `call` hides the method.
    EXPECT_EQ(this->call(call.dump()), answer) << name;
  }
  EXPECT_THAT(shell_.log(), ::testing::IsEmpty());
}

// The window and dialog operations reach the shell; the rest the program's
// own services: the deep-link service, start-at-login (in the test's own
// folders) and the updater (a loopback update host offering this version).
TEST_F(BridgeTest, ShellOperations) {
  // Declared before the app, so the app is destroyed while the host and its routing still exist.
  UpdateHost updates;
  const std::string platform = default_updater_config().platform_key;
  // The manifest offers the running version, so the check has nothing newer to report and answers
  // null. The install row then fails for want of an offer; "u" and "s" only fill the required
  // places.
  updates.server->route(std::string(UPDATE_MANIFEST_PATH),
                        {.body = Json{{"version", std::string(app::VERSION)},
                                      {"platforms", {{platform, {{"url", "u"}, {"signature", "s"}}}}}}
                                     .dump()});
  FakeShell shell;
  ShellApp app(shell, updates.config());
  static_cast<void>(app.deep_links().handle_arguments({"v", "velmora://import?url=x"}));
  // The rows depend on their order: is_enabled is asked before enable, after it and after disable,
  // and the check comes before the install. The two dialog.ask rows differ in the ok label, and
  // between them they carry both a true and a false answer back.
  const std::pair<const char*, const char*> rows[] = {
      {R"({"id":1,"name":"app.version"})", R"(ok "0.5.6")"},
      {R"({"id":1,"name":"window.set_skip_taskbar","args":{"skip":true}})", "ok null"},
      {R"({"id":1,"name":"window.set_skip_taskbar","args":{}})",
       "err invalid args `skip` for command `window.set_skip_taskbar`: command "
       "window.set_skip_taskbar missing required key skip"},
      {R"({"id":1,"name":"window.set_skip_taskbar","args":{"skip":"yes"}})",
       "err invalid args `skip` for command `window.set_skip_taskbar`: invalid type: string "
       "\"yes\", expected a boolean"},
      {R"({"id":1,"name":"window.hide"})", "ok null"},
      {R"({"id":1,"name":"deep_link.get_current"})", R"(ok ["velmora://import?url=x"])"},
      {R"({"id":1,"name":"autostart.is_enabled"})", "ok false"},
      {R"({"id":1,"name":"autostart.enable"})", "ok null"},
      {R"({"id":1,"name":"autostart.is_enabled"})", "ok true"},
      {R"({"id":1,"name":"autostart.disable"})", "ok null"},
      {R"({"id":1,"name":"autostart.is_enabled"})", "ok false"},
      {R"({"id":1,"name":"dialog.message","args":{"message":"m","title":"t","kind":"info"}})",
       "ok null"},
      {R"({"id":1,"name":"dialog.message","args":{"message":"m","title":"t"}})",
       "err invalid args `kind` for command `dialog.message`: command dialog.message missing "
       "required key kind"},
      {R"({"id":1,"name":"dialog.ask","args":{"message":"m","title":"t","kind":"info","ok_label":"yes","cancel_label":"no"}})",
       "ok true"},
      {R"({"id":1,"name":"dialog.ask","args":{"message":"m","title":"t","kind":"info","ok_label":"да","cancel_label":"no"}})",
       "ok false"},
      {R"({"id":1,"name":"updater.check"})", "ok null"},
      {R"({"id":1,"name":"updater.download_and_install"})", "err нет доступного обновления"},
  };
  // Each call is waited for before the next is sent. The operations run on different threads, so
  // without the wait neither the log order nor the start-at-login state would be fixed.
  for (const auto& [text, answer] : rows) EXPECT_EQ(velmora::call(app.bridge(), text), answer) << text;
  // Five entries for the five accepted window and dialog rows: the rows with a missing or mistyped
  // argument never got to the shell.
  EXPECT_THAT(shell.log(),
              ::testing::ElementsAre("skip on", "hide", "message m|t|info", "ask m|t|info|yes|no",
                                     "ask m|t|info|да|no"));
  // One request for both updater rows, so the install did not fetch the manifest again.
  EXPECT_EQ(updates.server->requests_to(UPDATE_MANIFEST_PATH).size(), 1u);

#ifndef _WIN32
  // Without a folder for the start-at-login entry each operation fails with
  // the system's text.
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  for (const char* name : {"autostart.is_enabled", "autostart.enable", "autostart.disable"}) {
    EXPECT_EQ(velmora::call(app.bridge(), Json{{"id", 1}, {"name", name}}.dump()),
              "err No such file or directory (os error 2)")
        << name;
  }
#endif
}

TEST_F(BridgeTest, CallsRunOneAtATimeInArrivalOrder) {
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  // The shell gets a pointer to the local future, which becomes ready only after the whole batch
  // is sent, so a clipboard read that waits on it keeps the later calls queued.
  shell_.hold_clipboard = &hold;
  shell_.clipboard = {.text = "x"};
  // A multiple of three, so each of the three names is called seven times.
  constexpr int kCalls = 21;
  // Shared with the callbacks, which may still be running when the wait ends.
  struct Seen {
    std::mutex mutex;
    std::vector<std::int64_t> order;
    std::promise<void> all;
  };
  auto seen = std::make_shared<Seen>();
  std::future<void> all = seen->all.get_future();
  for (int i = 1; i <= kCalls; ++i) {
    // i % 3 picks the name: call 1 is autostart.is_enabled, call 2 get_settings, call 3 the first
    // clipboard read, and so on. This mixes commands with a shell operation on the same queue.
    const char* names[] = {"read_clipboard_text", "autostart.is_enabled", "get_settings"};
    Json call = {{"id", i}, {"name", names[i % 3]}};
    bridge_.handle(call.dump(), [seen](std::optional<std::int64_t> id, CommandAnswer a) {
      EXPECT_TRUE(a) << a.error();
      std::lock_guard lock(seen->mutex);
      // A missing id is stored as 0, which is outside 1 to 21 and so fails the comparison.
      seen->order.push_back(id.value_or(0));
      if (seen->order.size() == kCalls) seen->all.set_value();
    });
  }
  release.set_value();
  all.wait();
  std::vector<std::int64_t> expected;
  for (int i = 1; i <= kCalls; ++i) expected.push_back(i);
  // The last callback sets the promise while it holds the mutex, so taking it here waits until
  // that callback has finished with `order`.
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->order, expected);
  EXPECT_EQ(shell_.max_clipboard_readers.load(), 1);
}

TEST_F(BridgeTest, CommandsKeepAnsweringWhileTheUpdateHostHangs) {
  // The update host takes the request and says nothing for longer than the test.
  UpdateHost updates;
  // A reference to the owning pointer, so the reset further down destroys the server itself.
  auto& host = updates.server;
  host->route(std::string(UPDATE_MANIFEST_PATH), {.delay = std::chrono::minutes(5)});
  UpdaterConfig config = updates.config();
  // Raised to match the delay, so the client's own time-out can't end the check while the other
  // calls are tested.
  config.manifest_timeout = std::chrono::minutes(5);
  FakeShell shell;
  ShellApp app(shell, config);
  Bridge& bridge = app.bridge();

  auto checked = std::make_shared<std::promise<std::string>>();
  std::future<std::string> check = checked->get_future();
  bridge.handle(R"({"id":1,"name":"updater.check"})",
                [checked](std::optional<std::int64_t>, CommandAnswer a) {
                  checked->set_value(a ? "ok " + *a : "err " + a.error());
                });
  // Polls for up to 2 s (200 times 10 ms) until the request arrives. Otherwise the calls below
  // could be answered before the check had started, which would prove nothing.
  for (int i = 0; i < 200 && host->requests_to(UPDATE_MANIFEST_PATH).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(host->requests_to(UPDATE_MANIFEST_PATH).size(), 1u) << "the check never asked";

  // Every other kind of call still answers.
  for (const char* text : {R"({"id":2,"name":"get_vpn_state"})", R"({"id":3,"name":"get_settings"})",
                           R"({"id":4,"name":"app.version"})", R"({"id":5,"name":"autostart.is_enabled"})",
                           R"({"id":6,"name":"window.hide"})"}) {
    EXPECT_THAT(velmora::call(bridge, text), ::testing::StartsWith("ok ")) << text;
  }
  // A zero wait only asks for the state: timeout means that the check is still open after the
  // other calls were answered.
  EXPECT_EQ(check.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The host goes away: the check ends with an error of its own.
  host.reset();
  // With TLS the routing leads to the server just destroyed, so it is dropped too. The destructor
  // of UpdateHost clears it once more.
  testing::clear_http_test_routing();
  EXPECT_THAT(check.get(), ::testing::StartsWith("err "));
}

// One after another the twenty probes would take 30 s, 1.5 s each, so the 12 s limit below holds
// only when they overlap.
TEST_F(BridgeTest, ConnectionCommandsAnswerWhileProbesRun) {
#ifdef _WIN32
  GTEST_SKIP() << "the silent listener is host-only";
#else
  // Twenty servers whose port drops every connection attempt.
  std::vector<std::unique_ptr<testing::SilentListener>> silent;
  std::string servers;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<testing::SilentListener>());
    // Builds the entries s0 to s19, each with the port of its own listener and a comma before
    // every entry but the first.
    servers += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i) +
               R"(","name":"n","server":"127.0.0.1","serverPort":)" +
               std::to_string(silent.back()->port()) + R"(,"uuid":"u"})";
  }
  auto subscription = testing::HttpTestServer::start();
  subscription->route("/sub/t", {.body = R"({"servers":[)" + servers + "]}"});
  AppSettings settings = default_app_settings();
  settings.subscriptionUrl = subscription->base_url() + "/sub/t";
  // Saved before the command is sent, since the command finds its servers through the subscription
  // address in the settings.
  ASSERT_TRUE(save_settings(settings).ok());

  auto pinged = std::make_shared<std::promise<std::string>>();
  std::future<std::string> pings = pinged->get_future();
  bridge_.handle(R"({"id":1,"name":"measure_server_pings"})",
                 [pinged](std::optional<std::int64_t>, CommandAnswer a) {
                   pinged->set_value(a ? "ok " + *a : "err " + a.error());
                 });
  // Up to 5 s for the subscription to be fetched, the sign that the command is running on its
  // thread.
  for (int i = 0; i < 500 && subscription->requests_to("/sub/t").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(subscription->requests_to("/sub/t").size(), 1u) << "the probes never began";

  // While the probes wait for their time-outs, the connection's state and
  // the other quick commands answer.
  for (const char* text : {R"({"id":2,"name":"get_vpn_state"})", R"({"id":3,"name":"get_settings"})",
                           R"({"id":4,"name":"get_vpn_state"})"}) {
    EXPECT_THAT(call(text), ::testing::StartsWith("ok ")) << text;
  }
  EXPECT_EQ(pings.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the probes answered before the other commands ran";

  // A hang guard: one after another they would take 30 s.
  ASSERT_EQ(pings.wait_for(std::chrono::seconds(12)), std::future_status::ready);
  // The results must come in the order of the subscription, s0 to s19, whichever probe times out
  // first.
  std::string want = "ok [";
  for (int i = 0; i < 20; ++i) {
    want += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i) + R"(","ping":"timeout"})";
  }
  EXPECT_EQ(pings.get(), want + "]");
#endif
}

TEST_F(BridgeTest, AnUnreadableCallIsAnsweredByIdWhenItHasOne) {
  // Starts at a value that neither reply can give, so an unchanged -1 would show that no reply
  // came.
  std::optional<std::int64_t> seen = -1;
  // Capturing locals by reference and checking without a wait works only because an unreadable
  // call is answered before handle() returns. The id is read although the name is bad, so the page
  // can settle call 4.
  bridge_.handle(R"({"id":4,"name":5})", [&](std::optional<std::int64_t> id, CommandAnswer a) {
    seen = id;
    EXPECT_EQ(a.error(), "invalid bridge call: `name` is not a text");
  });
  EXPECT_EQ(seen, 4);
  // Text that can't be parsed yields no id, so the reply carries nullopt.
  bridge_.handle("{", [&](std::optional<std::int64_t> id, CommandAnswer a) {
    seen = id;
    EXPECT_FALSE(a);
  });
  EXPECT_EQ(seen, std::nullopt);
}

TEST(BridgeScripts, StringLiterals) {
  // The escaped "<" keeps "</script>" from closing a script element, and U+2028 and U+2029 count
  // as line ends in older JavaScript engines. Other non-ASCII text passes through as it is.
  const std::pair<std::string, std::string> rows[] = {
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x7f", R"("\n\r\t\x01\x7f")"},
      {"</script>", R"("\x3c/script>")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"Выход ✓", "\"Выход ✓\""},
  };
  for (const auto& [text, literal] : rows) EXPECT_EQ(js_string_literal(text), literal) << text;
}

TEST(BridgeScripts, Answers) {
  EXPECT_EQ(resolve_script(3, CommandAnswer(std::string(R"({"a":"</x>"})"))),
            R"(window.__VELMORA__.__resolve(3, true, "{\"a\":\"\x3c/x>\"}"))");
  // An error is encoded twice: the text becomes a JSON string, then that JSON becomes a script
  // literal. A quote in the text is first \" and ends up as \\\" in the script.
  EXPECT_EQ(resolve_script(4, CommandAnswer(Err("Ошибка \"x\""))),
            R"(window.__VELMORA__.__resolve(4, false, "\"Ошибка \\\"x\\\"\""))");
  // The payload is JSON already, so its quotes are escaped only once.
  EXPECT_EQ(emit_script("velmora-deep-link", R"("velmora://a")"),
            R"(window.__VELMORA__.__emit("velmora-deep-link", "\"velmora://a\""))");
  // In the HTTP body the value is embedded as JSON and not as a quoted text, so null stays null.
  EXPECT_EQ(http_answer_body(CommandAnswer(std::string("null"))), R"({"ok":true,"value":null})");
  EXPECT_EQ(http_answer_body(CommandAnswer(Err("нет"))), R"({"ok":false,"error":"нет"})");
  // The expression is pasted into the script unchanged, so it must be valid JavaScript by itself.
  EXPECT_THAT(bootstrap_script("t => send(t)"), ::testing::HasSubstr("const post = t => send(t);"));
}

}  // namespace
}  // namespace velmora
