// The page's view in a real WebKitGTK web view: calls from the main frame of
// the page's origin reach the bridge; page scripts cannot reach the message
// handler themselves, a frame's messages are dropped, and navigation stays
// on the origin. Needs a display (the desktop stage runs it under Xvfb).
#include "native/shell/gtk/gtk_page.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "native/shell/app/fake_shell.h"
#include "native/shell/app/shell.h"

namespace velmora {
namespace {

// Runs the default main context until `done` holds (20 s at most).
template <typename F>
bool iterate_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class GtkPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    window_ = gtk_offscreen_window_new();
    view_ = create_page_view(bridge_, {});
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // Loads `html` as a document of the page's origin and waits until its
  // title is `title` (the page sets it when its checks have run).
  bool load_until_title(const std::string& html, const std::string& title) {
    webkit_web_view_load_html(view_, html.c_str(), (std::string(PAGE_ORIGIN) + "/test.html").c_str());
    return iterate_until([&] {
      const gchar* now = webkit_web_view_get_title(view_);
      return now != nullptr && title == now;
    });
  }

  std::string title() {
    const gchar* now = webkit_web_view_get_title(view_);
    return now ? now : "";
  }

  // The window operations that arrived are in the shell's log.
  testing::FakeShell shell_;
  ShellApp app_{shell_};
  Bridge& bridge_ = app_.bridge();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(GtkPage, OnlyTheMainFrameOfThePageCalls) {
  // Two frames (another origin, and the page's own) try the ways in; then
  // the main frame, once everything has loaded, makes its own call, which is
  // answered.
  const std::string html = R"(<!doctype html><html><body>
<iframe src="data:text/html,<script>
  try { top.postMessage('velmora-call:{&quot;id&quot;:90,&quot;name&quot;:&quot;window.hide&quot;}', '*'); } catch (e) {}
  try { window.webkit.messageHandlers.velmora.postMessage('{&quot;id&quot;:91,&quot;name&quot;:&quot;window.hide&quot;}'); } catch (e) {}
</script>"></iframe>
<script>
  // A frame of the page's own origin (no navigation: its first empty document).
  const frame = document.createElement('iframe');
  document.body.append(frame);
  const forged = frame.contentDocument.createElement('script');
  forged.textContent =
    "top.postMessage('velmora-call:' + JSON.stringify({ id: 92, name: 'window.hide' }), '*');";
  frame.contentDocument.body.append(forged);
  const direct = typeof (window.webkit && window.webkit.messageHandlers &&
                         window.webkit.messageHandlers.velmora);
  addEventListener('load', () => {
    window.__VELMORA__.invoke('window.set_skip_taskbar', { skip: true })
      .then((v) => { document.title = 'answered ' + JSON.stringify(v) + ' ' + direct; },
            (e) => { document.title = 'refused ' + e; });
  });
</script></body></html>)";
  ASSERT_TRUE(load_until_title(html, "answered null undefined")) << title();
  EXPECT_EQ(shell_.log(), std::vector<std::string>{"skip on"});
}

TEST_F(GtkPage, NavigationStaysOnThePageOrigin) {
  const std::string html = R"(<!doctype html><html><body><script>
  addEventListener('load', () => {
    window.open('https://example.invalid/', '_blank');
    location.href = 'data:text/html,<title>left</title>';
    setTimeout(() => { document.title = 'stayed'; }, 500);
  });
</script></body></html>)";
  ASSERT_TRUE(load_until_title(html, "stayed")) << title();
  EXPECT_TRUE(is_page_uri(webkit_web_view_get_uri(view_))) << webkit_web_view_get_uri(view_);
}

TEST_F(GtkPage, TheEmbeddedFilesAreServedOnTheOriginWithTheirTypes) {
  // Texts say they are UTF-8; other paths have nothing behind them.
  const std::string html = R"(<!doctype html><html><body><script>
  const type = (path) => fetch(path).then((r) => r.status + ' ' + r.headers.get('content-type'),
                                           () => 'failed');
  addEventListener('load', async () => {
    document.title = 'types ' + [await type('/index.html'), await type('/assets/index.js'),
                                 await type('/icon.svg'), await type('/icon.png'),
                                 await type('/nope.js')].join(', ');
  });
</script></body></html>)";
  ASSERT_TRUE(load_until_title(html,
                               "types 200 text/html; charset=utf-8, 200 text/javascript; charset=utf-8, "
                               "200 image/svg+xml; charset=utf-8, 200 image/png, failed"))
      << title();
}

// The page's renderer ends while a call of the page waits on the command
// thread; the page loaded again numbers its calls from 1 too. Its call 1
// gets its own answer, not the old document's.
TEST_F(GtkPage, AReloadedPageGetsNoAnswerToTheOldDocumentsCalls) {
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  shell_.hold_clipboard = &hold;
  shell_.clipboard = {.text = "old"};
  ASSERT_TRUE(load_until_title(R"(<!doctype html><html><body><script>
  addEventListener('load', () => {
    window.__VELMORA__.invoke('read_clipboard_text', {});
    document.title = 'calling';
  });
</script></body></html>)",
                               "calling"))
      << title();
  ASSERT_TRUE(iterate_until([&] { return shell_.clipboard_readers.load() == 1; }));
  webkit_web_view_terminate_web_process(view_);
  ASSERT_TRUE(load_until_title(R"(<!doctype html><html><body><script>
  addEventListener('load', () => {
    window.__VELMORA__.invoke('no_such_command', {})
      .then((v) => { document.title = 'answered ' + JSON.stringify(v); },
            (e) => { document.title = 'refused ' + e; });
    document.title = 'calling again';
  });
</script></body></html>)",
                               "calling again"))
      << title();
  release.set_value();
  EXPECT_TRUE(iterate_until([&] { return title() != "calling again"; }));
  EXPECT_EQ(title(), "refused Command no_such_command not found");
  shell_.hold_clipboard = nullptr;
}

TEST_F(GtkPage, NoInspector) {
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_)));
}

TEST_F(GtkPage, TheContextMenuKeepsOnlyEditingItems) {
  using A = WebKitContextMenuAction;
  struct Row {
    const char* where;
    std::vector<A> offered;  // NO_ACTION stands for a separator
    std::vector<A> kept;
  };
  const Row rows[] = {
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"selected text", {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (A action : row.offered) {
      webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                           ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(action));
    }
    EXPECT_EQ(keep_editing_items(menu), !row.kept.empty());
    std::vector<A> kept;
    for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
      kept.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(at->data)));
    }
    EXPECT_EQ(kept, row.kept);
    g_object_unref(menu);
  }
}

TEST(PageUri, OnlyThePageOrigin) {
  for (const char* uri : {"velmora-ui://localhost/", "velmora-ui://localhost/index.html"}) {
    EXPECT_TRUE(is_page_uri(uri)) << uri;
  }
  for (const char* uri : {"velmora-ui://localhost", "velmora-ui://localhost.evil/", "velmora-ui://other/",
                          "https://localhost/", "data:text/html,x", "about:blank", ""}) {
    EXPECT_FALSE(is_page_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace velmora
