// The Windows program's entry and start-up: `main_entry` calls `run`, which
// runs the shared start-up (native/shell/app/startup.h) with the Windows
// single-instance guard and shell, the page shown by WebView2.
//
// Fatal errors end the process with exit code 101 after one line on
// standard error (which a GUI program has nowhere to show; a page given up,
// or a tray icon that no taskbar took, is also said in a message box).
//
// Thread rules: the main thread only.
#pragma once

#include "native/shell/win32/win32_shell.h"

namespace velmora {

namespace win32 {
// The start-up with `create_page` showing the page; test programs pass a
// stand-in.
[[noreturn]] void run_program(PageViewFactory create_page);
}  // namespace win32

// Never returns.
[[noreturn]] void run();

[[noreturn]] void main_entry();

}  // namespace velmora
