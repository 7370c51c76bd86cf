#include "native/shell/gtk/gtk_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "native/common/maker.h"
#include "tests/support/recording_opener.h"

namespace velmora {
namespace {

// Runs the default main context until `done` holds (10 s at most).
template <typename F>
bool iterate_until(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Needs a display (the desktop stage runs it under Xvfb); skipped without.
class GtkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  static std::string text_of(GtkWidget* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  static std::string label_of(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : "(none)";
  }
};

TEST_F(GtkDialogs, MessageShowsItsTextsAndAnswersWhenClosed) {
  int answered = 0;
  GtkWidget* dialog =
      show_gtk_message(nullptr, {"Обновлений нет", "Velmora VPN", "error"}, [&] { ++answered; });
  g_object_ref(dialog);
  EXPECT_EQ(text_of(dialog), "Обновлений нет");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Velmora VPN");
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "message-type", &type, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_ERROR);
  EXPECT_TRUE(gtk_widget_get_visible(dialog));
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)));
  EXPECT_EQ(answered, 1);
  g_object_unref(dialog);
}

TEST_F(GtkDialogs, AskAnswersTrueOnlyForTheFirstButton) {
  const AskDialog ask{"Установить 0.6.0?", "Обновление", "info", "Установить", "Позже"};
  struct Row {
    int response;  // what the user does
    bool answer;
  } rows[] = {{GTK_RESPONSE_OK, true}, {GTK_RESPONSE_CANCEL, false},
              {GTK_RESPONSE_DELETE_EVENT, false}};
  for (const Row& r : rows) {
    std::optional<bool> answer;
    GtkWidget* dialog = show_gtk_ask(nullptr, ask, [&](bool ok) { answer = ok; });
    EXPECT_EQ(text_of(dialog), ask.message);
    EXPECT_EQ(label_of(dialog, GTK_RESPONSE_OK), "Установить");
    EXPECT_EQ(label_of(dialog, GTK_RESPONSE_CANCEL), "Позже");
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_INFO);
    gtk_dialog_response(GTK_DIALOG(dialog), r.response);
    EXPECT_EQ(answer, r.answer) << r.response;
  }
}

// A stand-in of the desktop's notification service on the session bus,
// served in this process over its own connection.
class FakeNotificationService {
 public:
  FakeNotificationService() {
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
          <arg type="u" direction="out"/>
        </method>
        <method name="CloseNotification"><arg type="u" direction="in"/></method>
        <method name="GetCapabilities"><arg type="as" direction="out"/></method>
        <method name="GetServerInformation">
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
          <arg type="s" direction="out"/><arg type="s" direction="out"/>
        </method>
        <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
      </interface></node>)",
                                                       nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr,
                                                nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      owned_ = result == 1;  // primary owner
      g_variant_unref(reply);
    }
  }
  ~FakeNotificationService() {
    if (connection_) g_object_unref(connection_);
  }
  bool ready() const { return owned_; }

  void invoke(const std::string& action) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", 7u, action.c_str()), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  std::string summary, body;
  std::vector<std::pair<std::string, std::string>> actions;  // key, label
  int calls = 0;

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationService*>(self_ptr);
    const std::string name = method;
    if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    &actions, nullptr, nullptr);
      self->summary = summary;
      self->body = body;
      self->actions.clear();
      const gchar* key = nullptr;
      const gchar* label = nullptr;
      while (g_variant_iter_next(actions, "&s", &key) && g_variant_iter_next(actions, "&s", &label)) {
        self->actions.emplace_back(key, label);
      }
      g_variant_iter_free(actions);
      ++self->calls;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", const_cast<gchar**>(caps)));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "velmora", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* connection_ = nullptr;
  bool owned_ = false;
};

TEST(GtkNotification, ShowsThreeLinesAndTheButtonWhoseActivationOpensTheCabinet) {
  FakeNotificationService service;
  if (!service.ready()) GTEST_SKIP() << "no session bus";
  // The cmd.exe stand-in hands the cabinet to this recording xdg-open.
  testing::RecordingOpener opener;

  GApplication* app = g_application_new("ru.velmora.notification_test", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  add_toast_actions(app);
  send_gtk_notification(app, build_subscription_toast("Подписка", "Осталось 2 дня", "warning"));
  ASSERT_TRUE(iterate_until([&] { return service.calls == 1; }));
  EXPECT_EQ(service.summary, "Подписка");
  EXPECT_EQ(service.body, "Осталось 2 дня\nНажмите, чтобы открыть личный кабинет");
  std::string button_key;
  bool has_default = false;
  for (const auto& [key, label] : service.actions) {
    if (label == "Продлить подписку") button_key = key;
    if (key == "default") has_default = true;
  }
  ASSERT_FALSE(button_key.empty());
  EXPECT_TRUE(has_default);

  // Each activation ends the notification: the body is clicked on a second one.
  ::testing::internal::CaptureStdout();
  service.invoke(button_key);
  send_gtk_notification(app, build_subscription_toast("Подписка", "Осталось 2 дня", "normal"));
  ASSERT_TRUE(iterate_until([&] { return service.calls == 2; }));
  service.invoke("default");
  const std::string cabinet(maker::PERSONAL_CABINET_URL);
  const std::string both = cabinet + "\n" + cabinet + "\n";
  iterate_until([&] { return opener.recorded() == both; });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Velmora notification activated. Action: \"renew\"\n"
            "Velmora notification activated. Action: (none)\n");
  EXPECT_EQ(opener.recorded(), both);
  g_object_unref(app);
}

}  // namespace
}  // namespace velmora
