// What the main window shows: the interface's page in a web view (whose page host,
// native/shell/bridge/page_host.h, carries the bridge), seen by the window through one small
// interface so the window code also runs with a stand-in page in tests.
//
// Thread rules: every method and callback runs on the UI thread (the thread of the
// main window's message loop), except PostToUi, which any thread may call.
#pragma once
#include <windows.h>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include "native/common/result.h"
#include "native/shell/bridge/bridge.h"
#include "native/shell/bridge/page_host.h"
namespace velmora::win32 {
class PageView {
 public:
  virtual ~PageView() = default;
  // Fits the view to the window's client area.
  virtual void resize(const RECT& client) = 0;
  // false while the window is hidden to the tray: the page stops painting.
  virtual void set_visible(bool visible) = 0;
  // Gives the page the keyboard focus, so it takes typing (and a paste) at
  // once.
  virtual void focus() = 0;
  // Sends an event to the page (emit_script).
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};
// Creates the page inside `window`; `done` runs once, on the UI thread, with the host or
// the error text that ends start-up.
using PageViewDone = std::function<void(Result<std::unique_ptr<PageView>>)>;
// How the error of a page that cannot be made starts when no WebView2
// Runtime is installed.
inline constexpr std::string_view kNoWebView2Runtime = "the Microsoft Edge WebView2 Runtime is not installed";
// What a created host reports, on the UI thread, when the page fails: its renderer ended
// or hung and the host reloads the page itself (kReloaded), or the browser behind it
// ended and the host is dead: the shell drops it and creates the page again (kLost).
enum class PageFailure { kReloaded, kLost };
using PageFailed = std::function<void(PageFailure failure, const std::string& reason)>;
void create_webview2_host(HWND window, Bridge& bridge, PostToUi post, PageViewDone done, PageFailed failed);
}  // namespace velmora::win32
