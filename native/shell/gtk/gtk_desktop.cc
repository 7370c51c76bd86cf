#include "native/shell/gtk/gtk_desktop.h"

#include <optional>
#include <string>
#include <utility>

namespace velmora {
namespace {

GtkWidget* new_dialog(GtkWindow* parent, const std::string& message, const std::string& title,
                      const std::string& kind, GtkButtonsType buttons,
                      std::function<void(int)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, GTK_DIALOG_DESTROY_WITH_PARENT,
      kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, buttons, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        (*static_cast<std::function<void(int)>*>(data))(response);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new std::function<void(int)>(std::move(done)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
      G_CONNECT_DEFAULT);
  return dialog;
}

}  // namespace

GtkWidget* show_gtk_message(GtkWindow* parent, const MessageDialog& d,
                            std::function<void()> done) {
  GtkWidget* dialog = new_dialog(parent, d.message, d.title, d.kind, GTK_BUTTONS_OK,
                                 [done = std::move(done)](int) { done(); });
  gtk_widget_show(dialog);
  return dialog;
}

GtkWidget* show_gtk_ask(GtkWindow* parent, const AskDialog& d, std::function<void(bool)> done) {
  GtkWidget* dialog =
      new_dialog(parent, d.message, d.title, d.kind, GTK_BUTTONS_NONE,
                 [done = std::move(done)](int response) { done(response == GTK_RESPONSE_OK); });
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL,
                         d.ok_label.c_str(), GTK_RESPONSE_OK, nullptr);
  gtk_widget_show(dialog);
  return dialog;
}

void add_toast_actions(GApplication* app) {
  GSimpleAction* body = g_simple_action_new("toast-body", nullptr);
  g_signal_connect(body, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
                     on_toast_activated(std::nullopt);
                   }),
                   nullptr);
  GSimpleAction* button = g_simple_action_new("toast-button", G_VARIANT_TYPE_STRING);
  g_signal_connect(button, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* argument, gpointer) {
                     on_toast_activated(std::string(g_variant_get_string(argument, nullptr)));
                   }),
                   nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(body));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(button));
  g_object_unref(body);
  g_object_unref(button);
}

void send_gtk_notification(GApplication* app, const SubscriptionToast& toast) {
  GNotification* n = g_notification_new(toast.title.c_str());
  const std::string body = toast.body + "\n" + toast.hint;
  g_notification_set_body(n, body.c_str());
  // A long toast stays longer; desktops show high priority that way.
  g_notification_set_priority(
      n, toast.long_duration ? G_NOTIFICATION_PRIORITY_HIGH : G_NOTIFICATION_PRIORITY_NORMAL);
  g_notification_set_default_action(n, "app.toast-body");
  g_notification_add_button_with_target(n, toast.button_text.c_str(), "app.toast-button", "s",
                                        toast.button_argument.c_str());
  g_application_send_notification(app, kSubscriptionNotificationId, n);
  g_object_unref(n);
}

}  // namespace velmora
