#include "native/shell/app/tray.h"

#include <algorithm>

#include "native/common/json.h"
#include "native/engine/connection_state.h"
#include "native/shell/services/deep_links.h"

namespace velmora {

Status setup_tray(ShellApp& app) {
  return app.shell().create_tray(std::vector<TrayMenuItem>(std::begin(TRAY_MENU), std::end(TRAY_MENU)));
}

void restore_main_window(ShellApp& app) {
  ShellWindow* window = app.main_window();
  if (window == nullptr) return;
  window->set_skip_taskbar(false);
  window->unminimize();
  window->show();
  window->set_focus();
}

void hide_main_window_to_tray(ShellWindow& window) {
  window.set_skip_taskbar(true);
  window.hide();
}

bool on_window_event(ShellApp& app, ShellWindow& window, WindowEvent event) {
  if (event != WindowEvent::kCloseRequested) return false;
  AppLifecycleState* lifecycle = app.shared().lifecycle.get();
  if (lifecycle != nullptr && lifecycle->quit_requested.load()) return false;
  hide_main_window_to_tray(window);
  return true;
}

void on_tray_icon_event(ShellApp& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::kClick && event.button == MouseButton::kLeft &&
      event.state == MouseButtonState::kUp) {
    restore_main_window(app);
  }
}

void quit_application(ShellApp& app, int code) {
  if (AppLifecycleState* lifecycle = app.shared().lifecycle.get()) {
    lifecycle->quit_requested.store(true);
  }
  cleanup_on_quit(app.shared().app_state.get());
  app.exit(code);
}

void on_tray_menu_event(ShellApp& app, std::string_view id) {
  if (id == "show") {
    restore_main_window(app);
  } else if (id == "quit") {
    quit_application(app, 0);
  }
}

void on_second_instance(ShellApp& app, const std::vector<std::string>& args,
                        std::string_view /*working_dir*/) {
  if (std::optional<std::string> payload = app.deep_links().handle_arguments(args)) {
    app.emit(DEEP_LINK_NEW_URL_EVENT, *payload);
  }
  if (ShellWindow* window = app.main_window()) {
    window->show();
    window->unminimize();
    window->set_focus();
  }
  const auto link = std::find_if(args.begin(), args.end(),
                                 [](const std::string& a) { return is_app_deep_link(a); });
  if (link == args.end()) return;
  if (PendingDeepLinks* queue = app.shared().pending_deep_links.get()) {
    auto links = queue->lock();
    if (!links.broken() && std::find(links->begin(), links->end(), *link) == links->end()) {
      links->push_back(*link);
    }
  }
  Result<std::string> payload = to_compact_json(Json(*link));
  if (payload) app.emit(DEEP_LINK_EVENT, *payload);
}

}  // namespace velmora
