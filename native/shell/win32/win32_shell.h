// The Windows desktop shell: the main window's procedure, the hand-over of
// second launches, the installer's quit request and the end of the Windows
// session. Its parts have files of their own: the page's life (page_life.h),
// the window (main_window.h), the tray icon and its menu (tray_icon.h), dialogs
// (dialogs.h), the loop and its task queue (ui_loop.h) and the subscription
// notification (toast.h). It is the OS shell of native/shell/app/shell.h: what
// the program does with its events is ShellApp's and the handlers'
// (native/shell/app/tray.h); this file only posts and dispatches.
//
// Thread rules: everything runs on the main thread (the UI thread, the
// window's message loop), where the page host, its WebView2 objects and the
// taskbar's COM objects are made, used and released. Exceptions: the
// clipboard and the notification, which the commands call on the bridge's
// command thread; PostToUi, which any thread may call and which only queues a
// task and wakes the loop; and the second launch's hand-over, taken inside
// the other process's SendMessage, which only copies and posts it. Window
// and dialog services are called on the UI thread (by the bridge, from the
// page's message handler), and their dialogs run from the loop.
#pragma once

#include "native/common/result.h"
#include "native/shell/win32/page_life.h"
#include "native/shell/win32/single_instance.h"

namespace velmora::win32 {

// Runs the application until it exits; returns the exit code, or the error
// that kept it from starting or running. A page that cannot be created, or
// fails three times within a minute, and a tray icon that the notification
// area has not taken within two minutes, are said to the user in a message
// box first (the tray icon already gone; after the clean-up of the tray's
// quit once the page has been up). A page that fails less often is
// reloaded, or created again when its browser ended; it then rebuilds its
// state from the native side as after any start.
[[nodiscard]] Result<int> run_win32_shell(SingleInstanceGuard guard, PageViewFactory create_page);

}  // namespace velmora::win32
