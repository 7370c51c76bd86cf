#include "native/shell/app/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "native/shell/app/fake_shell.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using velmora::testing::FakeShell;

// The handlers run against the tests' shell; its log shows what they did.
std::vector<std::string> pending(ShellApp& app) {
  return take_pending_deep_links(*app.shared().pending_deep_links);
}

TEST(Tray, SetUpBuildsTheTwoItemMenu) {
  FakeShell shell;
  ShellApp app(shell);
  EXPECT_TRUE(setup_tray(app));
  EXPECT_THAT(shell.log(), ElementsAre("tray show Открыть", "tray quit Выход"));
  shell.clear_log();
  shell.tray_error = "no tray";
  Status failed = setup_tray(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no tray");
}

TEST(Tray, CloseHidesToTheTrayUntilQuit) {
  FakeShell shell;
  ShellApp app(shell);
  EXPECT_FALSE(on_window_event(app, shell, WindowEvent::kOther));
  EXPECT_THAT(shell.log(), IsEmpty());
  EXPECT_TRUE(on_window_event(app, shell, WindowEvent::kCloseRequested));
  EXPECT_THAT(shell.log(), ElementsAre("skip on", "hide"));
  shell.clear_log();
  app.shared().lifecycle->quit_requested = true;
  EXPECT_FALSE(on_window_event(app, shell, WindowEvent::kCloseRequested));
  EXPECT_THAT(shell.log(), IsEmpty());
}

TEST(Tray, OnlyALeftButtonReleaseRestores) {
  using Kind = TrayIconEvent::Kind;
  const std::pair<TrayIconEvent, bool> rows[] = {
      {{Kind::kClick, MouseButton::kLeft, MouseButtonState::kUp}, true},
      {{Kind::kClick, MouseButton::kLeft, MouseButtonState::kDown}, false},
      {{Kind::kClick, MouseButton::kRight, MouseButtonState::kUp}, false},
      {{Kind::kClick, MouseButton::kMiddle, MouseButtonState::kUp}, false},
      {{Kind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp}, false},
      {{Kind::kEnter, MouseButton::kLeft, MouseButtonState::kUp}, false},
      {{Kind::kMove, MouseButton::kLeft, MouseButtonState::kUp}, false},
      {{Kind::kLeave, MouseButton::kLeft, MouseButtonState::kUp}, false},
  };
  FakeShell shell;
  ShellApp app(shell);
  for (const auto& [event, restores] : rows) {
    shell.clear_log();
    on_tray_icon_event(app, event);
    if (restores) {
      EXPECT_THAT(shell.log(), ElementsAre("skip off", "unminimize", "show", "focus"));
    } else {
      EXPECT_THAT(shell.log(), IsEmpty());
    }
  }
  shell.clear_log();
  shell.has_window = false;
  on_tray_icon_event(app, rows[0].first);
  EXPECT_THAT(shell.log(), IsEmpty());
}

TEST(Tray, MenuItems) {
  FakeShell shell;
  ShellApp app(shell);
  on_tray_menu_event(app, "show");
  EXPECT_THAT(shell.log(), ElementsAre("skip off", "unminimize", "show", "focus"));
  shell.clear_log();
  for (const char* id : {"Show", "QUIT", "", "open"}) on_tray_menu_event(app, id);
  EXPECT_THAT(shell.log(), IsEmpty());
  EXPECT_FALSE(app.shared().lifecycle->quit_requested);
}

TEST(Tray, QuitSetsTheFlagCleansUpAndExitsZero) {
  // The clean-up switches the proxy off in the registry stand-in.
  testing::ScopedTempDir dir;
  testing::ScopedEnv registry("VELMORA_HOST_REGISTRY", (dir.path() / "registry.json").string());
  FakeShell shell;
  ShellApp app(shell);
  on_tray_menu_event(app, "quit");
  EXPECT_TRUE(app.shared().lifecycle->quit_requested);
  EXPECT_THAT(shell.log(), ElementsAre("exit 0"));
  EXPECT_FALSE(on_window_event(app, shell, WindowEvent::kCloseRequested));
  EXPECT_EQ(app.outcome(7).value(), 0);
}

TEST(ShellApp, TheRunEndsWithItsFirstFailureElseTheExitCodeElseTheLoops) {
  FakeShell shell;
  ShellApp app(shell);
  EXPECT_EQ(app.outcome(3).value(), 3);
  app.exit(5);
  EXPECT_THAT(shell.log(), ElementsAre("exit 5"));
  EXPECT_EQ(app.outcome(3).value(), 5);
  EXPECT_TRUE(app.fail("no page"));
  EXPECT_FALSE(app.fail("later"));
  EXPECT_EQ(app.outcome(3).error(), "no page");
}

TEST(SecondInstance, QueuesAndSendsTheFirstLink) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> log;
    std::vector<std::string> queued;
  };
  const std::string show[] = {"show", "unminimize", "focus"};
  const Row rows[] = {
      {{"/bin/velmora"}, {show[0], show[1], show[2]}, {}},
      {{"/bin/velmora", "--flag"}, {show[0], show[1], show[2]}, {}},
      {{"/bin/velmora", "VELMORA://Import?url=x"},
       {R"(emit deep-link://new-url ["velmora://Import?url=x"])", show[0], show[1], show[2],
        R"(emit velmora-deep-link "VELMORA://Import?url=x")"},
       {"VELMORA://Import?url=x"}},
      {{"/bin/velmora", "velmora://a", "velmora://b"},
       {show[0], show[1], show[2], R"(emit velmora-deep-link "velmora://a")"},
       {"velmora://a"}},
      // Not the program's links, but URLs of its scheme for the deep-link service.
      {{"/bin/velmora", " velmora://a"},
       {R"(emit deep-link://new-url ["velmora://a"])", show[0], show[1], show[2]},
       {}},
      {{"/bin/velmora", "velmora:/a"},
       {R"(emit deep-link://new-url ["velmora:/a"])", show[0], show[1], show[2]},
       {}},
      {{"/bin/velmora", "velmorax://a"}, {show[0], show[1], show[2]}, {}},
      {{"/bin/velmora", "velmora://"},
       {R"(emit deep-link://new-url ["velmora://"])", show[0], show[1], show[2],
        R"(emit velmora-deep-link "velmora://")"},
       {"velmora://"}},
      {{"velmora://path-first"},
       {show[0], show[1], show[2], R"(emit velmora-deep-link "velmora://path-first")"},
       {"velmora://path-first"}},
  };
  for (const Row& r : rows) {
    FakeShell shell;
    ShellApp app(shell);
    on_second_instance(app, r.args, "/");
    EXPECT_EQ(shell.log(), r.log) << r.args.back();
    EXPECT_EQ(pending(app), r.queued) << r.args.back();
  }
}

TEST(SecondInstance, TheSameLinkTwiceIsQueuedOnceAndSentTwice) {
  FakeShell shell;
  shell.has_window = false;
  ShellApp app(shell);
  on_second_instance(app, {"v", "velmora://x"}, "");
  on_second_instance(app, {"v", "velmora://x"}, "");
  on_second_instance(app, {"v", "velmora://X"}, "");
  EXPECT_THAT(shell.log(), ElementsAre(R"(emit deep-link://new-url ["velmora://x"])",
                                       R"(emit velmora-deep-link "velmora://x")",
                                       R"(emit deep-link://new-url ["velmora://x"])",
                                       R"(emit velmora-deep-link "velmora://x")",
                                       R"(emit deep-link://new-url ["velmora://X"])",
                                       R"(emit velmora-deep-link "velmora://X")"));
  EXPECT_THAT(pending(app), ElementsAre("velmora://x", "velmora://X"));
  EXPECT_THAT(pending(app), IsEmpty());
  EXPECT_EQ(app.deep_links().current(), std::vector<std::string>{"velmora://X"});
}

// A Linux second launch hands over any bytes. A link that is not UTF-8 is
// refused before it is queued (no event either), and the page's take of the
// queue still answers the good links around it.
TEST(SecondInstance, ALinkThatIsNotUtf8IsNotQueued) {
  const std::string refused[] = {
      "velmora://import?url=\xff",
      "VELMORA://add?url=https://s.example/\xc3(",
      "velmora://\xc0\xaf",          // an overlong "/"
      "velmora://\xed\xa0\x80",      // a UTF-16 surrogate
      "velmora://import?url=\xe2\x82",  // cut short
  };
  for (const std::string& link : refused) {
    SCOPED_TRACE(::testing::PrintToString(link));
    FakeShell shell;
    shell.has_window = false;
    ShellApp app(shell);
    on_second_instance(app, {"v", "velmora://a"}, "");
    on_second_instance(app, {"v", link}, "");
    on_second_instance(app, {"v", "velmora://b", link}, "");
    std::vector<std::string> sent;
    for (const std::string& entry : shell.log()) {
      if (entry.starts_with("emit velmora-deep-link")) sent.push_back(entry);
    }
    EXPECT_THAT(sent, ElementsAre(R"(emit velmora-deep-link "velmora://a")", R"(emit velmora-deep-link "velmora://b")"));
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> taken = answer->get_future();
    app.bridge().handle(R"({"id":1,"name":"take_pending_deep_links","args":{}})",
                        [answer](std::optional<std::int64_t>, CommandAnswer a) {
                          answer->set_value(a ? *a : "error " + a.error());
                        });
    EXPECT_EQ(taken.get(), R"(["velmora://a","velmora://b"])");
  }
}

TEST(DeepLinkService, KeepsTheCurrentLink) {
  DeepLinkService service;
  EXPECT_EQ(service.current(), std::nullopt);
  EXPECT_EQ(service.handle_arguments({"v", "https://a.example/"}), std::nullopt);
  EXPECT_EQ(service.handle_arguments({"v", "not a url"}), std::nullopt);
  EXPECT_EQ(service.handle_arguments({"v", "velmora://x", "velmora://y"}), std::nullopt);
  EXPECT_EQ(service.current(), std::nullopt);
  EXPECT_EQ(service.handle_arguments({"v", "velmora://install?url=https%3A%2F%2Fs"}),
            R"(["velmora://install?url=https%3A%2F%2Fs"])");
  EXPECT_EQ(service.current(), std::vector<std::string>{"velmora://install?url=https%3A%2F%2Fs"});
}

}  // namespace
}  // namespace velmora
