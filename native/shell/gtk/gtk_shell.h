// The desktop shell on GTK 3 + WebKitGTK: the OS shell of
// native/shell/app/shell.h over the GTK loop, with the main window
// (gtk_window.h) and the embedded interface (gtk_page.h), the tray icon
// (gtk_tray.h, Ayatana AppIndicator), dialogs and notifications
// (gtk_desktop.h, GNotification), the clipboard (gtk_clipboard.h), and the
// loop's own events: second launches (the guard's), the end of the session
// and termination signals. What the program does with them is ShellApp's
// and the handlers' (native/shell/app/tray.h); this file only posts and
// dispatches.
//
// Diagnosis switch (environment): VELMORA_LOG_BRIDGE=1 writes every bridge
// call's name and outcome and every event to standard error, and so does the
// page's console (with its first painted frame and its visibility changes).
//
// Thread rules: everything here runs on the UI (main) thread, except the
// clipboard and the notification, which the commands call on the bridge's
// command thread and which marshal to the UI thread and wait. The quit (tray, signals, end of the session)
// runs on the UI thread and waits for a start under way to stop.
#pragma once

#include "native/common/result.h"
#include "native/shell/gtk/single_instance.h"

namespace velmora {

// Runs the application until it exits; returns the exit code, or the error
// that kept it from starting. `guard` is the single-instance guard this
// process holds.
[[nodiscard]] Result<int> run_gtk_shell(SingleInstanceGuard guard);

}  // namespace velmora
