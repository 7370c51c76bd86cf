#include "native/shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <utility>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/shell/app_config.h"
#include "native/shell/bridge.h"
#include "native/shell/desktop_commands.h"
#include "native/shell/shell_services.h"
#include "native/shell/assets/embedded_assets.h"
#include "native/shell/gtk/gtk_clipboard.h"
#include "native/shell/gtk/gtk_desktop.h"
#include "native/shell/gtk/gtk_page.h"
#include "native/shell/tray.h"

namespace velmora {
namespace {

constexpr char kTrayIconName[] = "velmora-tray";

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

class MainWindow final : public ShellWindow {
 public:
  explicit MainWindow(GtkWindow* window) : window_(window) {}
  void set_skip_taskbar(bool skip) override { gtk_window_set_skip_taskbar_hint(window_, skip); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void set_focus() override { gtk_window_present(window_); }
  GtkWindow* gtk() const { return window_; }

 private:
  GtkWindow* window_;
};

class GtkShell final : public ShellApp, public SharedShellServices, public DesktopServices {
 public:
  explicit GtkShell(SingleInstanceGuard guard)
      : guard_(std::move(guard)),
        shared_(make_shared_objects()),
        bridge_(shared_, *this),
        log_(env_flag("VELMORA_LOG_BRIDGE")) {
    if (log_) {
      bridge_.set_call_log([](std::string_view name, const CommandAnswer& answer) {
        std::fprintf(stderr, "velmora: bridge %.*s %s\n", static_cast<int>(name.size()),
                     name.data(), answer ? "ok" : ("err " + answer.error()).c_str());
      });
    }
    install_desktop_services(this);
  }

  Result<int> run() {
    // Owning the identifier's bus name lets the desktop's notification
    // service activate the toast's actions; the guard above already made this
    // the one instance.
    app_ = gtk_application_new(std::string(app::APP_IDENTIFIER).c_str(),
                               G_APPLICATION_DEFAULT_FLAGS);
    g_object_set(app_, "register-session", TRUE, nullptr);
    g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShell*>(self)->activate();
                     }),
                     this);
    // The end of the desktop session runs the tray quit's clean-up.
    g_signal_connect(app_, "query-end", G_CALLBACK(+[](GtkApplication*, gpointer self) {
                       quit_application(*static_cast<GtkShell*>(self), 0);
                     }),
                     this);
    add_toast_actions(G_APPLICATION(app_));
    watch_signals();
    g_unix_fd_add(guard_.fd(), G_IO_IN, &GtkShell::on_second_launch, this);
    const int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    if (startup_error_) return Err(*startup_error_);
    return exit_code_ ? *exit_code_ : status;
  }

  // ShellApp
  ShellWindow* main_window() override { return window_ ? &*window_ : nullptr; }
  SharedObjects& shared() override { return shared_; }
  DeepLinkService* deep_links() override { return &deep_links_; }
  void emit(std::string_view event, std::string_view payload_json) override {
    if (log_) {
      std::fprintf(stderr, "velmora: event %.*s %.*s\n", static_cast<int>(event.size()),
                   event.data(), static_cast<int>(payload_json.size()), payload_json.data());
    }
    evaluate(emit_script(event, payload_json));
  }
  Status create_tray(const std::vector<TrayMenuItem>& menu) override;
  void exit(int code) override {
    exit_code_ = code;
    g_application_quit(G_APPLICATION(app_));
  }

  // ShellServices, window and dialogs (UI thread)
  void set_skip_taskbar(bool skip) override {
    if (window_) window_->set_skip_taskbar(skip);
  }
  void hide_window() override {
    if (window_) window_->hide();
  }
  void show_message(const MessageDialog& d, std::function<void()> done) override {
    show_gtk_message(dialog_parent(), d, std::move(done));
  }
  void ask(const AskDialog& d, std::function<void(bool)> done) override {
    show_gtk_ask(dialog_parent(), d, std::move(done));
  }

  // DesktopServices (command thread)
  ClipboardRead read_clipboard() override { return on_ui_and_wait(&read_gtk_clipboard); }
  Status show_notification(const SubscriptionToast& toast) override {
    return on_ui_and_wait([&]() -> Status {
      send_gtk_notification(G_APPLICATION(app_), toast);
      return Ok();
    });
  }

 private:
  void activate();
  void build_window();
  void watch_signals();
  void evaluate(const std::string& script) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  GtkWindow* dialog_parent() {
    if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_->gtk()))) return nullptr;
    return window_->gtk();
  }

  static gboolean on_second_launch(gint, GIOCondition, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (std::optional<SecondLaunch> launch = self->guard_.accept_launch()) {
      on_second_instance(*self, launch->args, launch->working_dir);
    }
    return G_SOURCE_CONTINUE;
  }

  SingleInstanceGuard guard_;
  SharedObjects shared_;
  Bridge bridge_;
  bool log_;
  GtkApplication* app_ = nullptr;
  std::optional<MainWindow> window_;
  WebKitWebView* view_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::optional<int> exit_code_;
  std::optional<std::string> startup_error_;  // ends the run as a failure
};

void GtkShell::build_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_application_add_window(app_, GTK_WINDOW(window));
  gtk_window_set_title(GTK_WINDOW(window), std::string(app::MAIN_WINDOW_TITLE).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), app::MAIN_WINDOW_WIDTH,
                              app::MAIN_WINDOW_HEIGHT);
  GdkGeometry hints{};
  hints.min_width = app::MAIN_WINDOW_WIDTH;
  hints.min_height = app::MAIN_WINDOW_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (auto icon = load_asset("/icon.png"); icon && *icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>((*icon)->bytes.data()),
                                (*icon)->bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  window_.emplace(GTK_WINDOW(window));
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self_ptr) -> gboolean {
                     auto* self = static_cast<GtkShell*>(self_ptr);
                     return on_window_event(*self, *self->window_, WindowEvent::kCloseRequested);
                   }),
                   this);

  view_ = create_page_view(bridge_, {.log_console = log_});
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  load_page(view_, app::MAIN_WINDOW_PAGE);
  gtk_widget_show_all(window);
}

Status GtkShell::create_tray(const std::vector<TrayMenuItem>& menu) {
  // The indicator takes its icon from a file: the window's icon, written
  // where only this user looks.
  auto icon = load_asset("/icon.png");
  if (!icon || !*icon) return Err("the tray icon is missing");
  Result<std::filesystem::path> private_dir = single_instance_dir();
  if (!private_dir) return private_dir.err();
  const std::filesystem::path dir = *private_dir / std::string(app::APP_IDENTIFIER);
  if (Status s = platform::make_directories(dir); !s) return s;
  const std::filesystem::path icon_file = dir / (std::string(kTrayIconName) + ".png");
  if (Status s = platform::write_file(icon_file, (*icon)->bytes); !s) return s;
  // An absolute path as the icon's name: the indicator's fallback reads past
  // the end of the theme's search path when given a theme folder.
  indicator_ = app_indicator_new(std::string(app::APP_IDENTIFIER).c_str(), icon_file.c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_ == nullptr) return Err("the tray icon cannot be created");

  GtkWidget* gtk_menu = gtk_menu_new();
  for (const TrayMenuItem& item : menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    g_object_set_data_full(G_OBJECT(widget), "velmora-id",
                           g_strndup(item.id.data(), item.id.size()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                       on_tray_menu_event(*static_cast<GtkShell*>(self),
                                          static_cast<const char*>(
                                              g_object_get_data(G_OBJECT(w), "velmora-id")));
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    gtk_widget_show(widget);
    // The indicator reports no left click; its secondary activation (a
    // middle click on most panels) chooses "show", the same restore.
    if (item.id == "show") app_indicator_set_secondary_activate_target(indicator_, widget);
  }
  app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return Ok();
}

void GtkShell::activate() {
  if (window_) return;
  build_window();
  if (Status s = setup_tray(*this); !s) {
    startup_error_ = s.error();
    g_application_quit(G_APPLICATION(app_));
  }
}

void GtkShell::watch_signals() {
  auto quit = +[](gpointer self) -> gboolean {
    quit_application(*static_cast<GtkShell*>(self), 0);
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
