/*
 * Drives the window, tray, second-launch and deep-link handlers against an in-memory application
 * and compares the exact steps they cause. FakeApp writes window steps, sent events, tray items
 * and exits to one shared log, so a test checks their order across kinds as well as their content.
 * The queue of pending links is not part of that log and is read separately. Tests that go on
 * using one FakeApp clear the log between steps.
 */
#include "native/shell/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records every window step, event and exit in one list.
class FakeApp : public ShellApp {
 public:
  class Window : public ShellWindow {
   public:
    explicit Window(std::vector<std::string>& log) : log_(log) {}
    void set_skip_taskbar(bool skip) override { log_.push_back(skip ? "skip on" : "skip off"); }
    void unminimize() override { log_.push_back("unminimize"); }
    void show() override { log_.push_back("show"); }
    void hide() override { log_.push_back("hide"); }
    void set_focus() override { log_.push_back("focus"); }

   private:
    std::vector<std::string>& log_;
  };

  ShellWindow* main_window() override { return has_window ? &window : nullptr; }
  SharedObjects& shared() override { return shared_objects; }
  DeepLinkService* deep_links() override { return has_service ? &service : nullptr; }
  void emit(std::string_view event, std::string_view payload) override {
    log.push_back("emit " + std::string(event) + " " + std::string(payload));
  }
  Status create_tray(const std::vector<TrayMenuItem>& menu) override {
    for (const TrayMenuItem& item : menu) {
      log.push_back("tray " + std::string(item.id) + " " + std::string(item.text));
    }
    // The items are logged before the error is returned, so a failed set-up still leaves its menu
    // lines in the log.
    if (tray_error) return Err(*tray_error);
    return Ok();
  }
  void exit(int code) override { log.push_back("exit " + std::to_string(code)); }

  std::vector<std::string> log;
  // Writes to log by reference, so log is declared first and outlives it.
  Window window{log};
  // Clearing either switch makes the matching accessor return null, which the handlers have to
  // accept.
  bool has_window = true;
  bool has_service = true;
  std::optional<std::string> tray_error;
  DeepLinkService service;
  SharedObjects shared_objects = make_shared_objects();
};

// Taking empties the queue, so a second call without a new link returns nothing.
std::vector<std::string> pending(FakeApp& app) {
  return take_pending_deep_links(*app.shared_objects.pending_deep_links);
}

TEST(Tray, SetUpBuildsTheTwoItemMenu) {
  FakeApp app;
  EXPECT_TRUE(setup_tray(app));
  EXPECT_THAT(app.log, ElementsAre("tray show Открыть", "tray quit Выход"));
  app.log.clear();
  app.tray_error = "no tray";
  Status failed = setup_tray(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no tray");
}

// The same close request gets both answers. With the quit flag unset the window is hidden and true
// prevents the close; with it set the result is false and the window is left alone, so the shell
// can end.
TEST(Tray, CloseHidesToTheTrayUntilQuit) {
  FakeApp app;
  EXPECT_FALSE(on_window_event(app, app.window, WindowEvent::kOther));
  EXPECT_THAT(app.log, IsEmpty());
  EXPECT_TRUE(on_window_event(app, app.window, WindowEvent::kCloseRequested));
  EXPECT_THAT(app.log, ElementsAre("skip on", "hide"));
  app.log.clear();
  app.shared_objects.lifecycle->quit_requested = true;
  EXPECT_FALSE(on_window_event(app, app.window, WindowEvent::kCloseRequested));
  EXPECT_THAT(app.log, IsEmpty());
}

// Each row changes the kind, button or state of the one event that restores, a left click on
// release. Reacting to the press as well would restore twice for a single click.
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
  for (const auto& [event, restores] : rows) {
    FakeApp app;
    on_tray_icon_event(app, event);
    if (restores) {
      EXPECT_THAT(app.log, ElementsAre("skip off", "unminimize", "show", "focus"));
    } else {
      EXPECT_THAT(app.log, IsEmpty());
    }
  }
  // Row 0 is the restoring event, so the empty log here comes from the missing window and not from
  // an ignored event.
  FakeApp windowless;
  windowless.has_window = false;
  on_tray_icon_event(windowless, rows[0].first);
  EXPECT_THAT(windowless.log, IsEmpty());
}

TEST(Tray, MenuItems) {
  FakeApp app;
  on_tray_menu_event(app, "show");
  EXPECT_THAT(app.log, ElementsAre("skip off", "unminimize", "show", "focus"));
  app.log.clear();
  // Ids match exactly, case included: "QUIT" must neither exit nor set the flag, which the last
  // check confirms.
  for (const char* id : {"Show", "QUIT", "", "open"}) on_tray_menu_event(app, id);
  EXPECT_THAT(app.log, IsEmpty());
  EXPECT_FALSE(app.shared_objects.lifecycle->quit_requested);
}

TEST(Tray, QuitSetsTheFlagCleansUpAndExitsZero) {
  // The clean-up switches the proxy off in the registry stand-in.
  testing::ScopedTempDir dir;
  // Set before FakeApp is built, because its shared objects already run the start-up proxy step,
  // and kept until after the clean-up that quitting runs.
  testing::ScopedEnv registry("VELMORA_HOST_REGISTRY", (dir.path() / "registry.json").string());
  FakeApp app;
  on_tray_menu_event(app, "quit");
  EXPECT_TRUE(app.shared_objects.lifecycle->quit_requested);
  EXPECT_THAT(app.log, ElementsAre("exit 0"));
  // With the flag left set by the quit, a later close request is no longer turned into a hide.
  EXPECT_FALSE(on_window_event(app, app.window, WindowEvent::kCloseRequested));
}

TEST(SecondInstance, QueuesAndSendsTheFirstLink) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> log;
    std::vector<std::string> queued;
  };
  // A second launch shows the window before unminimizing it, the reverse of the tray's order. The
  // new-url event comes before these steps and the velmora-deep-link event after them.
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
    FakeApp app;
    on_second_instance(app, r.args, "/");
    // The last argument is printed on failure to identify the row.
    EXPECT_EQ(app.log, r.log) << r.args.back();
    EXPECT_EQ(pending(app), r.queued) << r.args.back();
  }
}

TEST(SecondInstance, TheSameLinkTwiceIsQueuedOnceAndSentTwice) {
  FakeApp app;
  app.has_window = false;
  app.has_service = false;
  on_second_instance(app, {"v", "velmora://x"}, "");
  on_second_instance(app, {"v", "velmora://x"}, "");
  on_second_instance(app, {"v", "velmora://X"}, "");
  EXPECT_THAT(app.log, ElementsAre(R"(emit velmora-deep-link "velmora://x")",
                                   R"(emit velmora-deep-link "velmora://x")",
                                   R"(emit velmora-deep-link "velmora://X")"));
  EXPECT_THAT(pending(app), ElementsAre("velmora://x", "velmora://X"));
  EXPECT_THAT(pending(app), IsEmpty());
}

// Rejected input (another scheme, no URL, two links) must leave the current link unset. An
// accepted link keeps its percent escapes, both in the payload and in current().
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
