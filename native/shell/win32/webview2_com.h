// The WebView2 SDK as this build sees it (Microsoft's WebView2.h with the
// interface IDs declared for mingw's __uuidof, and the few newer interfaces
// the program asks for, whose methods keep the bindings' names: a property's
// get_X is X and its put_X SetX) and the COM helpers of com.h.
//
// Thread rules: WebView2 calls every handler on the thread that created the
// environment (the UI thread).
#pragma once

#include <windows.h>

#include <WebView2.h>

#include "native/shell/win32/com.h"
#include "webview2_iids.h"   // generated from WebView2.h (cmake/webview2_decls.py)
#include "webview2_newer.h"  // the newer interfaces, from the crate's bindings (idem)
