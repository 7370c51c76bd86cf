// The Windows shell's dialogs: a message (MessageBoxW) and a question with
// the page's own button texts (a task dialog).
//
// Without an owner (the window is hidden to the tray) a dialog comes to the
// front by itself rather than opening behind other programs.
//
// Thread rules: the UI thread; each call runs its dialog's own loop until it
// is closed, so callers run it from the message loop, not inside the web
// view's handlers.
#pragma once

#include <windows.h>

#include <string_view>

#include "native/shell/bridge/bridge.h"

namespace velmora::win32 {

// `kind` "error" shows the error icon, anything else the information icon.
void message_box(HWND owner, std::string_view message, std::string_view title, std::string_view kind);

// True when the first button was chosen; closing the dialog or Esc declines.
bool ask_box(HWND owner, const AskDialog& d);

}  // namespace velmora::win32
