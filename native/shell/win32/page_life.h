// The page's life in the main window: made through the factory (WebView2 in
// Velmora.exe, a stand-in in tests), fitted to the window and stopped from
// painting while it is hidden, given the keyboard, reloaded by its host or
// made again when its browser ended, and given up when it cannot be made or
// fails three times within a minute: the user is told in a message box (that
// the WebView2 Runtime is needed when it is not installed, else that running
// the application failed, with the cause), and the run ends with the fatal
// exit code. A run given up after the page has been up gets the clean-up of
// the tray's quit first.
//
// Thread rules: the UI thread only; the page's failures arrive there through
// the shell's task queue, out of the web view's handler.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/shell/app/shell.h"
#include "native/shell/win32/page_view.h"

namespace velmora::win32 {

// What shows the page: create_webview2_host in Velmora.exe.
using PageViewFactory = void (*)(HWND window, Bridge& bridge, PostToUi post, PageViewDone done,
                                 PageFailed failed);

class PageLife {
 public:
  // The page talks to `app`'s bridge; a page given up is `app`'s failure.
  // `ending` runs once before the user is told that the page is given up
  // (the shell removes its tray icon there). Everything given must outlive
  // this object.
  PageLife(PageViewFactory create, ShellApp& app, PostToUi post, std::function<void()> ending);

  // Makes the page inside `window`.
  void create(HWND window);
  // Fits the page to the window, and stops its painting while the window is
  // hidden or minimized (WM_SIZE, WM_WINDOWPOSCHANGED).
  void update();
  // Gives the page the keyboard (WM_SETFOCUS).
  void focus();
  // Sends an event to the page, when there is one.
  void emit(std::string_view event, std::string_view payload_json);
  // Ends the run with the fatal error `error` (exit code 101, from the
  // loop): once the page has been up, no engine and no system proxy stay
  // behind (the clean-up of "Выход"); then `ending`, then the message box.
  // Only the first call acts.
  void give_up(const std::string& error);

 private:
  void ready(Result<std::unique_ptr<PageView>> page);
  void failed(PageFailure failure, const std::string& reason);

  PageViewFactory create_;
  ShellApp& app_;
  PostToUi post_;
  std::function<void()> ending_;
  HWND window_ = nullptr;
  std::unique_ptr<PageView> page_;
  bool page_was_up_ = false;  // the interface may have started an engine since
  std::optional<bool> page_visible_;
  std::vector<std::chrono::steady_clock::time_point> failures_;  // within the last minute
};

}  // namespace velmora::win32
