#include "native/shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "native/platform/environment.h"
#include "native/shell/app/shell.h"
#include "native/shell/app/tray.h"
#include "native/shell/bridge/bridge.h"
#include "native/shell/gtk/gtk_clipboard.h"
#include "native/shell/gtk/gtk_desktop.h"
#include "native/shell/gtk/gtk_page.h"
#include "native/shell/gtk/gtk_tray.h"
#include "native/shell/gtk/gtk_window.h"
#include "native/shell/services/app_config.h"

namespace velmora {
namespace {

bool env_flag(std::string_view name) { return platform::env_var(name).value_or("") == "1"; }

// Runs `task` on the UI thread and waits for its result (command thread).
template <typename F>
auto on_ui_and_wait(F task) -> decltype(task()) {
  if (g_main_context_is_owner(g_main_context_default())) return task();
  std::packaged_task<decltype(task())()> packaged(std::move(task));
  auto result = packaged.get_future();
  post_to_ui([&packaged] { packaged(); });
  return result.get();
}

class GtkShell final : public OsShell {
 public:
  explicit GtkShell(SingleInstanceGuard guard)
      : guard_(std::move(guard)), log_(env_flag("VELMORA_LOG_BRIDGE")), app_(*this) {
    if (log_) {
      app_.bridge().set_call_log([](std::string_view name, const CommandAnswer& answer) {
        std::fprintf(stderr, "velmora: bridge %.*s %s\n", static_cast<int>(name.size()),
                     name.data(), answer ? "ok" : ("err " + answer.error()).c_str());
      });
    }
  }

  Result<int> run() {
    // Owning the identifier's bus name lets the desktop's notification
    // service activate the toast's actions; the guard above already made this
    // the one instance.
    gtk_app_ = gtk_application_new(std::string(app::APP_IDENTIFIER).c_str(),
                                   G_APPLICATION_DEFAULT_FLAGS);
    g_object_set(gtk_app_, "register-session", TRUE, nullptr);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->activate();
                     }),
                     this);
    // The end of the desktop session runs the tray quit's clean-up.
    g_signal_connect(gtk_app_, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       quit_application(static_cast<GtkShell*>(self)->app_, 0);
                     }),
                     this);
    add_toast_actions(G_APPLICATION(gtk_app_));
    watch_signals();
    guard_.on_launch([this](const SecondLaunch& launch) {
      on_second_instance(app_, launch.args, launch.working_dir);
    });
    return app_.outcome(g_application_run(G_APPLICATION(gtk_app_), 0, nullptr));
  }

  // OsShell (UI thread)
  ShellWindow* main_window() override { return window_ ? &*window_ : nullptr; }
  Status create_tray(const std::vector<TrayMenuItem>& menu) override;
  void emit(std::string_view event, std::string_view payload_json) override {
    if (log_) {
      std::fprintf(stderr, "velmora: event %.*s %.*s\n", static_cast<int>(event.size()),
                   event.data(), static_cast<int>(payload_json.size()), payload_json.data());
    }
    if (view_ != nullptr) emit_to_page(view_, event, payload_json);
  }
  void show_message(const MessageDialog& d, std::function<void()> done) override {
    show_gtk_message(dialog_parent(), d, std::move(done));
  }
  void ask(const AskDialog& d, std::function<void(bool)> done) override {
    show_gtk_ask(dialog_parent(), d, std::move(done));
  }
  void quit_loop(int /*code*/) override { g_application_quit(G_APPLICATION(gtk_app_)); }

  // OsShell (command thread): GTK answers on the UI thread.
  ClipboardRead read_clipboard() override { return on_ui_and_wait(&read_gtk_clipboard); }
  Status show_notification(const SubscriptionToast& toast) override {
    return on_ui_and_wait([&]() -> Status {
      send_gtk_notification(G_APPLICATION(gtk_app_), toast);
      return Ok();
    });
  }

 private:
  void activate();
  void build_window();
  void watch_signals();

  GtkWindow* dialog_parent() {
    if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_->gtk()))) return nullptr;
    return window_->gtk();
  }

  SingleInstanceGuard guard_;
  bool log_;
  ShellApp app_;
  GtkApplication* gtk_app_ = nullptr;
  std::optional<MainWindow> window_;
  WebKitWebView* view_ = nullptr;
  AppIndicator* indicator_ = nullptr;
};

void GtkShell::build_window() {
  GtkWindow* window = create_main_gtk_window(gtk_app_);
  window_.emplace(window);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self_ptr) -> gboolean {
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     return on_window_event(self->app_, *self->window_, WindowEvent::kCloseRequested);
                   }),
                   this);

  view_ = create_page_view(app_.bridge(), {.log_console = log_});
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  load_page(view_, app::MAIN_WINDOW_PAGE);
  gtk_widget_show_all(GTK_WIDGET(window));
}

Status GtkShell::create_tray(const std::vector<TrayMenuItem>& menu) {
  Result<AppIndicator*> indicator = create_gtk_tray(menu, app_);
  if (!indicator) return indicator.err();
  indicator_ = *indicator;
  return Ok();
}

void GtkShell::activate() {
  if (window_) return;
  build_window();
  if (Status s = setup_tray(app_); !s) {
    app_.fail(s.error());
    g_application_quit(G_APPLICATION(gtk_app_));
  }
}

void GtkShell::watch_signals() {
  auto quit = +[](gpointer self) -> gboolean {
    quit_application(static_cast<GtkShell*>(self)->app_, 0);
    return G_SOURCE_CONTINUE;
  };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, quit, this);
}

}  // namespace

Result<int> run_gtk_shell(SingleInstanceGuard guard) {
  if (!gtk_init_check(nullptr, nullptr)) return Err("cannot open the display");
  // Lives until the process ends: the exit skips destructors, as a command
  // may still be running on the bridge's thread.
  auto* shell = new GtkShell(std::move(guard));
  return shell->run();
}

}  // namespace velmora
