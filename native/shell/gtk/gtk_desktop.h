// Dialogs and the subscription notification through GTK and GIO.
//
// Dialogs are GTK message dialogs that answer through a callback when closed
// (the close button or Escape count as the second button). The notification
// goes through the application's GNotification (the desktop's notification
// service); its body and button call on_toast_activated through two actions
// that add_toast_actions registers on the application.
//
// Thread rules: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "native/shell/bridge/bridge.h"
#include "native/shell/services/desktop_commands.h"

namespace velmora {

// `parent` may be null. `done` runs once, when the dialog is closed.
GtkWidget* show_gtk_message(GtkWindow* parent, const MessageDialog& dialog,
                            std::function<void()> done);
// `done(true)` when the first (ok) button was chosen.
GtkWidget* show_gtk_ask(GtkWindow* parent, const AskDialog& dialog,
                        std::function<void(bool)> done);

// The notification's id within the application.
inline constexpr char kSubscriptionNotificationId[] = "subscription";

void add_toast_actions(GApplication* app);
void send_gtk_notification(GApplication* app, const SubscriptionToast& toast);

}  // namespace velmora
