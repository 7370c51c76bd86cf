// The interface's page inside a WebView2 controller: the backend of the
// page host (native/shell/bridge/page_host.h) that serves the embedded files on the
// program's own origin, carries the bridge over web messages and scripts and
// keeps the view on that origin; and no browser chrome (developer
// tools, status bar, zoom and pinch zoom, swipe navigation, autofill and
// saved passwords, browser keys, a browser's context menu), while Alt+Space
// still opens the window's menu. Written against the SDK's COM interfaces
// only, so tests drive it with fakes.
//
// Thread rules: everything here runs on the UI thread, where WebView2 calls
// its handlers; bridge answers reach the page through PostToUi.
#pragma once

#include <string_view>

#include "native/common/result.h"
#include "native/shell/bridge/bridge.h"
#include "native/shell/win32/page_view.h"
#include "native/shell/win32/webview2_com.h"

namespace velmora::win32 {

// The origin the page is served on. Requests to it never reach the network
// (answered from the embedded files), and the reserved name could not
// resolve if one did.
inline constexpr std::wstring_view kPageOrigin = L"https://velmora.invalid";

// Wires the controller's web view to the bridge and the embedded files and
// fits it to `window`'s client area; once the bridge's script is in place
// it starts loading the page and hands `done` the host (or the error).
// A renderer that ends or hangs gets the page reloaded and `failed` told
// kReloaded (a hang once, until the renderer has answered again); a
// browser process that ends, `failed` told kLost. Dropping the
// host closes the controller.
void open_page(ICoreWebView2Environment* environment, ICoreWebView2Controller* controller, HWND window,
               Bridge& bridge, PostToUi post, PageViewDone done, PageFailed failed);

}  // namespace velmora::win32
