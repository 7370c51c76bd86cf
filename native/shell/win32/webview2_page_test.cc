#include "native/shell/win32/webview2_page.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "native/platform/win32.h"
#include "native/shell/assets/embedded_assets.h"
#include "native/shell/win32/webview2_fakes.h"

namespace velmora::win32 {
namespace {

using platform::win32::widen;
using namespace velmora::win32::testing;

class PageTest : public ::testing::Test {
 protected:
  // The runtime has the interfaces newer than the SDK's 1.0.664.
  virtual bool newer_runtime() const { return true; }

  void SetUp() override {
    env_.controller.newer = env_.controller.view.newer = env_.controller.view.settings.newer = newer_runtime();
    // A message-only window: it has a client area and needs no display.
    window_ = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 640, 480, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    open_page(
        &env_, &env_.controller, window_, bridge_, post(),
        [this](Result<std::unique_ptr<PageView>> r) { outcome_.emplace(std::move(r)); },
        [this](PageFailure failure, const std::string& reason) { failures_.emplace_back(failure, reason); });
  }
  void TearDown() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

  // The UI thread's queue: tasks that PostToUi was given.
  PostToUi post() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
      wake_.notify_all();
    };
  }
  // Runs posted tasks, as the UI thread would, until `n` scripts ran.
  void run_until_executed(size_t n) {
    while (view().executed.size() < n && !HasFatalFailure()) run_posted(1);
  }
  // Runs `n` posted tasks, as the UI thread would.
  void run_posted(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t i = 0; i < n; ++i) {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(wake_.wait_until(lock, deadline, [this] { return !posted_.empty(); }))
          << "no answer reached the UI thread";
      std::function<void()> task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
    }
  }

  FakeView& view() { return env_.controller.view; }
  // The bridge's script is in place: the page loads.
  PageView& loaded() {
    EXPECT_EQ(view().script_added->Invoke(S_OK, L"id"), S_OK);
    EXPECT_TRUE(outcome_ && *outcome_);
    return *outcome_->value();
  }
  FakeResponse request(const std::wstring& uri) {
    FakeResourceArgs args(uri);
    env_.response = FakeResponse();
    EXPECT_EQ(view().on_request->Invoke(&view(), &args), S_OK);
    EXPECT_EQ(args.response, &env_.response) << std::string(uri.begin(), uri.end());
    return env_.response;
  }
  void send(const std::wstring& source, const std::string& call) {
    FakeMessageArgs args(source, widen(call));
    EXPECT_EQ(view().on_message->Invoke(&view(), &args), S_OK);
  }

  HWND window_ = nullptr;
  FakeEnvironment env_;
  velmora::testing::FakeShell shell_;
  ShellApp app_{shell_};
  SharedObjects& shared_ = app_.shared();
  Bridge& bridge_ = app_.bridge();
  std::optional<Result<std::unique_ptr<PageView>>> outcome_;
  std::vector<std::pair<PageFailure, std::string>> failures_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

TEST_F(PageTest, ThePageLoadsFromItsOriginOnlyAfterTheBridgeScriptIsInPlace) {
  ASSERT_EQ(view().document_scripts.size(), 1u);
  EXPECT_NE(view().document_scripts[0].find(L"window.__VELMORA__"), std::wstring::npos);
  EXPECT_NE(view().document_scripts[0].find(L"window.chrome.webview.postMessage(t)"), std::wstring::npos);
  EXPECT_TRUE(view().navigations.empty());
  EXPECT_FALSE(outcome_);

  loaded();
  EXPECT_EQ(view().navigations, std::vector<std::wstring>{L"https://velmora.invalid/index.html"});
  EXPECT_EQ(view().filter, L"https://velmora.invalid/*");
  EXPECT_EQ(view().filter_context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

TEST_F(PageTest, AFailedBridgeScriptEndsStartUpWithoutLoading) {
  ASSERT_EQ(view().script_added->Invoke(E_ACCESSDENIED, nullptr), S_OK);
  ASSERT_TRUE(outcome_);
  ASSERT_FALSE(*outcome_);
  EXPECT_EQ(outcome_->error().rfind("WebView2 bridge script: ", 0), 0u) << outcome_->error();
  EXPECT_TRUE(view().navigations.empty());
}

TEST_F(PageTest, TheViewFillsTheClientAreaAndFollowsTheWindow) {
  RECT client{};
  ASSERT_TRUE(::GetClientRect(window_, &client));
  EXPECT_GT(client.right, 0);
  EXPECT_TRUE(::EqualRect(&env_.controller.bounds, &client));

  PageView& page = loaded();
  page.resize(RECT{0, 0, 700, 800});
  EXPECT_EQ(env_.controller.bounds.right, 700);
  EXPECT_EQ(env_.controller.bounds.bottom, 800);
  page.set_visible(false);
  EXPECT_FALSE(env_.controller.visible);
  page.set_visible(true);
  EXPECT_TRUE(env_.controller.visible);
}

TEST_F(PageTest, EmbeddedFilesAreServedWithTheirTypes) {
  struct Row {
    std::wstring uri;
    const char* path;
    std::wstring headers;
  };
  const Row rows[] = {
      {L"https://velmora.invalid/index.html", "/index.html", L"Content-Type: text/html; charset=utf-8"},
      {L"https://velmora.invalid/", "/index.html", L"Content-Type: text/html; charset=utf-8"},
      {L"https://velmora.invalid/?from=tray#top", "/index.html", L"Content-Type: text/html; charset=utf-8"},
      {L"https://velmora.invalid/assets/index.js?v=2", "/assets/index.js",
       L"Content-Type: text/javascript; charset=utf-8"},
      {L"https://velmora.invalid/assets/index.css", "/assets/index.css", L"Content-Type: text/css; charset=utf-8"},
      {L"https://velmora.invalid/icon.svg", "/icon.svg", L"Content-Type: image/svg+xml; charset=utf-8"},
      {L"https://velmora.invalid/icon.png", "/icon.png", L"Content-Type: image/png"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const FakeResponse response = request(row.uri);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers, row.headers);
    Result<std::optional<LoadedAsset>> asset = load_asset(row.path);
    ASSERT_TRUE(asset && *asset);
    EXPECT_EQ(response.body, (*asset)->bytes);
    EXPECT_FALSE(response.body.empty());
  }
}

TEST_F(PageTest, UnknownPathsOfTheOriginAreNotFound) {
  for (const wchar_t* uri :
       {L"https://velmora.invalid/nope.js", L"https://velmora.invalid/assets/", L"https://velmora.invalid/INDEX.HTML",
        L"https://velmora.invalid/index.html/", L"https://velmora.invalid/assets/index.js.map",
        L"https://velmora.invalid//index.html", L"https://velmora.invalid/%69ndex.html"}) {
    const FakeResponse response = request(uri);
    EXPECT_EQ(response.status, 404) << std::string(uri, uri + wcslen(uri));
    EXPECT_FALSE(response.has_body);
  }
}

TEST_F(PageTest, RequestsOutsideTheOriginAreLeftAlone) {
  for (const wchar_t* uri : {L"https://velmora.invalid.example/index.html", L"http://velmora.invalid/index.html",
                             L"https://example.com/index.html"}) {
    FakeResourceArgs args(uri);
    EXPECT_EQ(view().on_request->Invoke(&view(), &args), S_OK);
    EXPECT_EQ(args.response, nullptr);
  }
}

TEST_F(PageTest, ACallReachesTheDispatcherAndItsAnswerComesBackAsAScript) {
  loaded();
  shared_.pending_deep_links->lock()->assign({"velmora://import?url=https%3A%2F%2Fx"});
  send(L"https://velmora.invalid/index.html", R"({"id":7,"name":"take_pending_deep_links","args":{}})");
  run_until_executed(1);
  EXPECT_EQ(view().executed[0],
            widen(resolve_script(7, std::string(R"(["velmora://import?url=https%3A%2F%2Fx"])"))));
  // The next call runs after the first's answer is done with on the
  // command thread: by then nothing there has touched the view.
  send(L"https://velmora.invalid/index.html", R"({"id":8,"name":"take_pending_deep_links","args":{}})");
  run_until_executed(2);
  EXPECT_FALSE(view().executed_elsewhere);
  EXPECT_FALSE(view().counted_elsewhere);
}

// The shell dropped the page (its browser ended) before a command
// answered: the answer finds no page and the view is left alone, on every
// thread.
TEST_F(PageTest, AnAnswerForADroppedPageGoesNowhere) {
  loaded();
  send(L"https://velmora.invalid/index.html", R"({"id":5,"name":"take_pending_deep_links","args":{}})");
  outcome_.reset();
  EXPECT_EQ(env_.controller.closed, 1);
  run_posted(1);
  EXPECT_TRUE(view().executed.empty());
  EXPECT_FALSE(view().counted_elsewhere);
}

// A renderer ended while a call of the page ran on the command thread; the
// reloaded page numbers its calls from 1 again. The answer to the old
// document's call 1 is dropped; the new document's call 1 gets its own.
TEST_F(PageTest, AReloadedPageGetsNoAnswerToTheOldDocumentsCalls) {
  loaded();
  ASSERT_TRUE(view().on_content_loading);
  ICoreWebView2ContentLoadingEventArgs_Stub committed;
  EXPECT_EQ(view().on_content_loading->Invoke(&view(), &committed), S_OK);
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  shell_.hold_clipboard = &hold;
  shell_.clipboard = {.text = "old"};
  send(L"https://velmora.invalid/index.html", R"({"id":1,"name":"read_clipboard_text","args":{}})");
  FakeProcessFailedArgs ended(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(view().on_process_failed->Invoke(&view(), &ended), S_OK);
  EXPECT_EQ(view().reloads, 1);
  EXPECT_EQ(view().on_content_loading->Invoke(&view(), &committed), S_OK);
  send(L"https://velmora.invalid/index.html", R"({"id":1,"name":"no_such_command","args":{}})");
  release.set_value();
  run_posted(2);
  EXPECT_EQ(view().executed, std::vector<std::wstring>{widen(resolve_script(1, Err("Command no_such_command not found")))});
  shell_.hold_clipboard = nullptr;
}

TEST_F(PageTest, CallsOutsideTheGrantListAreRefused) {
  loaded();
  const std::pair<const char*, const char*> rows[] = {
      {R"({"id":1,"name":"shell.open","args":{"path":"cmd.exe"}})", "shell.open not allowed"},
      {R"({"id":2,"name":"process.spawn","args":{}})", "process.spawn not allowed"},
      {R"({"id":3,"name":"tray.set_icon","args":{}})", "tray.set_icon not allowed"},
      {R"({"id":4,"name":"launch_program","args":{}})", "Command launch_program not found"},
  };
  for (const auto& [call, error] : rows) send(L"https://velmora.invalid/index.html", call);
  run_until_executed(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(view().executed[i], widen(resolve_script(static_cast<std::int64_t>(i + 1), Err(rows[i].second))));
  }
}

TEST_F(PageTest, CallsFromAnyOtherDocumentAreIgnored) {
  loaded();
  shared_.pending_deep_links->lock()->assign({"velmora://add?url=x"});
  const std::string take = R"({"id":1,"name":"take_pending_deep_links","args":{}})";
  for (const wchar_t* source :
       {L"https://example.com/", L"https://velmora.invalid.example/index.html", L"http://velmora.invalid/index.html",
        L"https://velmora.invalid", L"about:blank", L"data:text/html,x", L""}) {
    send(source, take);
  }
  FakeMessageArgs object(L"https://velmora.invalid/index.html", L"");
  object.is_text = false;
  EXPECT_EQ(view().on_message->Invoke(&view(), &object), S_OK);

  // Commands run in arrival order: had any of the above reached the
  // dispatcher, it would have been answered first and taken the link.
  send(L"https://velmora.invalid/index.html", R"({"id":99,"name":"take_pending_deep_links","args":{}})");
  run_until_executed(1);
  ASSERT_EQ(view().executed.size(), 1u);
  EXPECT_EQ(view().executed[0], widen(resolve_script(99, std::string(R"(["velmora://add?url=x"])"))));
}

TEST_F(PageTest, TheViewAndItsFramesStayOnTheOrigin) {
  struct Row {
    const wchar_t* uri;
    bool stays;
  };
  const Row rows[] = {
      {L"https://velmora.invalid/index.html", true},
      {L"https://velmora.invalid/?x=1", true},
      {L"https://example.com/", false},
      {L"https://velmora.invalid.example/", false},
      {L"http://velmora.invalid/index.html", false},
      {L"https://velmora.invalid@example.com/", false},
      {L"file:///C:/Windows/win.ini", false},
      {L"about:blank", false},
      {L"data:text/html,x", false},
  };
  for (const Row& row : rows) {
    for (auto* handler : {view().on_navigation.get(), view().on_frame_navigation.get()}) {
      FakeNavigationArgs args(row.uri);
      EXPECT_EQ(handler->Invoke(&view(), &args), S_OK);
      EXPECT_EQ(args.cancel, row.stays ? FALSE : TRUE) << std::string(row.uri, row.uri + wcslen(row.uri));
    }
  }
}

TEST_F(PageTest, NoNewWindowOpens) {
  for (const wchar_t* uri : {L"https://example.com/", L"https://velmora.invalid/index.html"}) {
    FakeNewWindowArgs args(uri);
    EXPECT_EQ(view().on_new_window->Invoke(&view(), &args), S_OK);
    EXPECT_TRUE(args.handled);
  }
}

class OldRuntimePageTest : public PageTest {
 protected:
  bool newer_runtime() const override { return false; }
};

TEST_F(PageTest, TheViewHasNoBrowserChrome) {
  const FakeSettings& settings = view().settings;
  EXPECT_EQ(settings.dev_tools, FALSE);
  EXPECT_EQ(settings.status_bar, FALSE);
  EXPECT_EQ(settings.zoom, FALSE);
  EXPECT_EQ(settings.browser_keys, FALSE);
  EXPECT_EQ(settings.autofill, FALSE);
  EXPECT_EQ(settings.password_saving, FALSE);
  EXPECT_EQ(settings.pinch_zoom, FALSE);
  EXPECT_EQ(settings.swipe_navigation, FALSE);
  // The menu stays, reduced to editing by its handler.
  EXPECT_EQ(settings.context_menus, TRUE);
  EXPECT_TRUE(view().on_context_menu);
  EXPECT_TRUE(env_.controller.on_key);
}

// The page's dark background (#050505) before it paints, never white.
TEST_F(PageTest, TheViewIsDarkBeforeThePagePaints) {
  ASSERT_TRUE(env_.controller.background);
  const COREWEBVIEW2_COLOR& color = *env_.controller.background;
  EXPECT_EQ((std::array<int, 4>{color.A, color.R, color.G, color.B}), (std::array<int, 4>{255, 5, 5, 5}));
}

TEST_F(PageTest, FocusGoesIntoThePage) {
  PageView& page = loaded();
  page.focus();
  EXPECT_EQ(env_.controller.focus_moves,
            std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON>{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
}

// A renderer that ends or hangs: the page is reloaded and the shell told;
// a browser process that ends: the shell is told the host is lost, and
// dropping the host closes its controller. The page then rebuilds its state
// from the native side as after any start.
TEST_F(PageTest, FailedProcessesReloadThePageOrLoseTheHost) {
  loaded();
  struct Row {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int reloads;
    std::optional<PageFailure> told;
    const char* reason;
  };
  const Row rows[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1, PageFailure::kReloaded,
       "the page's WebView2 renderer ended"},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 1, PageFailure::kReloaded,
       "the page's WebView2 renderer stopped responding"},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 0, PageFailure::kLost,
       "the WebView2 browser process ended"},
      // Newer runtimes' kinds (a frame's renderer, the GPU, a utility): restarted by the runtime.
      {static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(3), 0, std::nullopt, ""},
      {static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(5), 0, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    view().reloads = 0;
    failures_.clear();
    FakeProcessFailedArgs args(row.kind);
    EXPECT_EQ(view().on_process_failed->Invoke(&view(), &args), S_OK);
    EXPECT_EQ(view().reloads, row.reloads);
    if (row.told) {
      ASSERT_EQ(failures_.size(), 1u);
      EXPECT_EQ(failures_[0].first, *row.told);
      EXPECT_EQ(failures_[0].second, row.reason);
    } else {
      EXPECT_TRUE(failures_.empty());
    }
  }
  outcome_.reset();
  EXPECT_EQ(env_.controller.closed, 1);
}

TEST_F(OldRuntimePageTest, TheViewHasNoBrowserChromeWithTheFirstSettingsOnly) {
  const FakeSettings& settings = view().settings;
  EXPECT_EQ(settings.dev_tools, FALSE);
  EXPECT_EQ(settings.status_bar, FALSE);
  EXPECT_EQ(settings.zoom, FALSE);
  for (const auto* absent : {&settings.browser_keys, &settings.autofill, &settings.password_saving,
                             &settings.pinch_zoom, &settings.swipe_navigation}) {
    EXPECT_EQ(*absent, std::nullopt);  // not there to set
  }
  // Its items cannot be told apart: no menu at all.
  EXPECT_EQ(settings.context_menus, FALSE);
  EXPECT_FALSE(view().on_context_menu);
  EXPECT_TRUE(env_.controller.on_key);  // the keys are refused all the same
  loaded();
  EXPECT_EQ(view().navigations.size(), 1u);
}

TEST_F(PageTest, TheContextMenuKeepsOnlyEditingItems) {
  struct Row {
    const char* where;
    std::vector<std::wstring> offered;
    std::vector<std::wstring> kept;
  };
  const Row rows[] = {
      {"a text field",
       {L"back", L"forward", L"reload", L"other", L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAsPlainText",
        L"selectAll", L"spellCheck", L"emoji", L"saveAs", L"print", L"inspectElement", L"custom", L"extension"},
       {L"undo", L"redo", L"cut", L"copy", L"paste", L"pasteAsPlainText", L"selectAll"}},
      {"selected text", {L"copy", L"createQrCode", L"print", L"inspectElement"}, {L"copy"}},
      {"a link", {L"openLinkInNewWindow", L"copyLinkLocation", L"saveLinkAs", L"inspectElement"}, {}},
      {"the page", {L"back", L"forward", L"reload", L"saveAs", L"print", L"createQrCode", L"inspectElement"}, {}},
      {"an image", {L"saveImageAs", L"copyImage", L"copyImageLocation", L"inspectElement"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    FakeMenuArgs args;
    for (const std::wstring& name : row.offered) args.menu.items.push_back(std::make_unique<FakeMenuItem>(name));
    EXPECT_EQ(view().on_context_menu->Invoke(&view(), &args), S_OK);
    EXPECT_EQ(args.menu.names(), row.kept);
    // Nothing left: no (empty) menu opens.
    EXPECT_EQ(args.handled, row.kept.empty() ? TRUE : FALSE);
  }
}

// The browser's keys are refused; editing keys and characters typed with
// AltGr (Ctrl+Alt) reach the page.
TEST_F(PageTest, BrowserKeysAreRefused) {
  enum : int { kNone = 0, kCtrl = 1, kShift = 2, kAlt = 4 };
  struct Row {
    const char* name;
    UINT key;
    int modifiers;
  };
  const Row refused[] = {
      {"F5", VK_F5, kNone},           {"Ctrl+F5", VK_F5, kCtrl},          {"Ctrl+R", 'R', kCtrl},
      {"Ctrl+Shift+R", 'R', kCtrl | kShift}, {"Ctrl+P", 'P', kCtrl},      {"Ctrl+F", 'F', kCtrl},
      {"F3", VK_F3, kNone},           {"Ctrl+G", 'G', kCtrl},             {"Ctrl+S", 'S', kCtrl},
      {"Ctrl+U", 'U', kCtrl},         {"Ctrl+O", 'O', kCtrl},             {"Ctrl+J", 'J', kCtrl},
      {"Ctrl+H", 'H', kCtrl},         {"F12", VK_F12, kNone},             {"Ctrl+Shift+I", 'I', kCtrl | kShift},
      {"Ctrl+Shift+C", 'C', kCtrl | kShift}, {"F7", VK_F7, kNone},       {"Alt+Left", VK_LEFT, kAlt},
      {"Alt+Right", VK_RIGHT, kAlt},  {"Browser Back", VK_BROWSER_BACK, kNone},
      {"Browser Refresh", VK_BROWSER_REFRESH, kNone},
  };
  const Row passed[] = {
      {"Ctrl+C", 'C', kCtrl},       {"Ctrl+V", 'V', kCtrl},         {"Ctrl+X", 'X', kCtrl},
      {"Ctrl+A", 'A', kCtrl},       {"Ctrl+Z", 'Z', kCtrl},         {"Ctrl+Y", 'Y', kCtrl},
      {"Shift+Insert", VK_INSERT, kShift}, {"R", 'R', kNone},        {"Shift+F", 'F', kShift},
      {"AltGr+R", 'R', kCtrl | kAlt}, {"AltGr+S", 'S', kCtrl | kAlt}, {"Left", VK_LEFT, kNone},
      {"Ctrl+Left", VK_LEFT, kCtrl}, {"Alt+F4", VK_F4, kAlt},       {"Backspace", VK_BACK, kNone},
      {"Enter", VK_RETURN, kNone},  {"Tab", VK_TAB, kNone},         {"Ctrl+I", 'I', kCtrl},
  };
  auto press = [&](const Row& row, COREWEBVIEW2_KEY_EVENT_KIND kind) {
    BYTE state[256] = {};
    if (row.modifiers & kCtrl) state[VK_CONTROL] = 0x80;
    if (row.modifiers & kShift) state[VK_SHIFT] = 0x80;
    if (row.modifiers & kAlt) state[VK_MENU] = 0x80;
    EXPECT_TRUE(::SetKeyboardState(state));
    FakeKeyArgs args(kind, row.key);
    EXPECT_EQ(env_.controller.on_key->Invoke(&env_.controller, &args), S_OK);
    return args.handled;
  };
  const COREWEBVIEW2_KEY_EVENT_KIND down =
      COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, system_down = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
  for (const Row& row : refused) {
    EXPECT_EQ(press(row, (row.modifiers & kAlt) ? system_down : down), TRUE) << row.name;
  }
  for (const Row& row : passed) {
    EXPECT_EQ(press(row, (row.modifiers & kAlt) ? system_down : down), FALSE) << row.name;
  }
  // The key's release is left alone.
  EXPECT_EQ(press(refused[0], COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP), FALSE);
  BYTE none[256] = {};
  ::SetKeyboardState(none);
}

// Runtimes between the SDK's and today's have some of the newer settings:
// each is turned off where it is, the rest is gone without, and the page
// loads all the same.
TEST_F(PageTest, NewerSettingsAreTurnedOffWhereTheRuntimeHasThem) {
  struct Row {
    int newest;
    std::optional<BOOL> browser_keys, autofill, pinch_zoom, swipe_navigation;
  };
  const Row rows[] = {
      {2, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {3, FALSE, std::nullopt, std::nullopt, std::nullopt},
      {4, FALSE, FALSE, std::nullopt, std::nullopt},
      {5, FALSE, FALSE, FALSE, std::nullopt},
      {6, FALSE, FALSE, FALSE, FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.newest);
    FakeEnvironment env;
    env.controller.view.settings.newest = row.newest;
    std::optional<Result<std::unique_ptr<PageView>>> outcome;
    open_page(
        &env, &env.controller, window_, bridge_, post(),
        [&outcome](Result<std::unique_ptr<PageView>> r) { outcome.emplace(std::move(r)); },
        [](PageFailure, const std::string&) {});
    const FakeSettings& settings = env.controller.view.settings;
    EXPECT_EQ(settings.browser_keys, row.browser_keys);
    EXPECT_EQ(settings.autofill, row.autofill);
    EXPECT_EQ(settings.password_saving, row.autofill);
    EXPECT_EQ(settings.pinch_zoom, row.pinch_zoom);
    EXPECT_EQ(settings.swipe_navigation, row.swipe_navigation);
    EXPECT_EQ(settings.dev_tools, FALSE);
    ASSERT_EQ(env.controller.view.script_added->Invoke(S_OK, L"id"), S_OK);
    ASSERT_TRUE(outcome && *outcome);
  }
}

// A hung renderer is reported every few seconds until it answers: it is
// one failure, and one reload, until the page has loaded or posted again,
// or the renderer ended instead.
TEST_F(PageTest, AHangIsOneFailureUntilTheRendererAnswers) {
  loaded();
  auto report = [this](COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    FakeProcessFailedArgs args(kind);
    EXPECT_EQ(view().on_process_failed->Invoke(&view(), &args), S_OK);
  };
  const auto hung = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  const auto ended = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  auto failures = [this] { return failures_.size(); };

  for (int i = 0; i < 4; ++i) report(hung);  // some 15 s of one hang
  EXPECT_EQ(failures(), 1u);
  EXPECT_EQ(view().reloads, 1);
  EXPECT_EQ(failures_[0].second, "the page's WebView2 renderer stopped responding");

  // The reload completed: a later hang is another failure.
  ASSERT_TRUE(view().on_navigation_completed);
  EXPECT_EQ(view().on_navigation_completed->Invoke(&view(), nullptr), S_OK);
  report(hung);
  report(hung);
  EXPECT_EQ(failures(), 2u);
  EXPECT_EQ(view().reloads, 2);

  // The page posted: it answers.
  send(L"https://velmora.invalid/index.html", R"({"id":1,"name":"take_pending_deep_links","args":{}})");
  run_until_executed(1);
  report(hung);
  EXPECT_EQ(failures(), 3u);

  // Still hung, then the renderer ended: that is a failure of its own, and a
  // hang after it is new.
  report(hung);
  report(ended);
  report(hung);
  EXPECT_EQ(failures(), 5u);
  EXPECT_EQ(failures_[3].second, "the page's WebView2 renderer ended");
  EXPECT_EQ(failures_[4].second, "the page's WebView2 renderer stopped responding");
  EXPECT_EQ(view().reloads, 5);
}

// Alt+Space opens the window's menu though the page has the keyboard: the
// window is asked to (SC_KEYMENU with the space, as Windows asks it), after
// the handler returns. AltGr+Space and Space alone are the page's.
TEST_F(PageTest, AltSpaceOpensTheWindowMenu) {
  struct Row {
    const char* name;
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    bool ctrl, alt;
    bool window_menu;
  };
  const Row rows[] = {
      {"Alt+Space", COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, false, true, true},
      {"its release", COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP, false, true, false},
      {"AltGr+Space", COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, true, true, false},
      {"Ctrl+Alt+Space as a system key", COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN, true, true, false},
      {"Space", COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BYTE state[256] = {};
    if (row.ctrl) state[VK_CONTROL] = 0x80;
    if (row.alt) state[VK_MENU] = 0x80;
    ASSERT_TRUE(::SetKeyboardState(state));
    FakeKeyArgs args(row.kind, VK_SPACE);
    EXPECT_EQ(env_.controller.on_key->Invoke(&env_.controller, &args), S_OK);
    EXPECT_EQ(args.handled, row.window_menu ? TRUE : FALSE);
    MSG msg{};
    const bool posted = ::PeekMessageW(&msg, window_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE) != 0;
    EXPECT_EQ(posted, row.window_menu);
    if (posted) {
      EXPECT_EQ(msg.wParam, static_cast<WPARAM>(SC_KEYMENU));
      EXPECT_EQ(msg.lParam, static_cast<LPARAM>(' '));
    }
  }
  BYTE none[256] = {};
  ::SetKeyboardState(none);
}

TEST_F(PageTest, EventsReachThePageAsScripts) {
  PageView& page = loaded();
  page.emit("velmora-deep-link", R"("velmora://import?url=x")");
  ASSERT_EQ(view().executed.size(), 1u);
  EXPECT_EQ(view().executed[0], widen(emit_script("velmora-deep-link", R"("velmora://import?url=x")")));
}

}  // namespace
}  // namespace velmora::win32
