// The devserver's shell and desktop services, scripted by a JSON object (the
// --services file, changed at run time through POST /__test/services) and
// recording what the page asked of them (GET /__test/log):
//
//   {"autostart": false,          start-at-login state; enable/disable change it
//    "autostart_error": "text",   every start-at-login operation fails with it
//    "ask": true,                 the answer of every question box
//    "update": {"version": ...},  updater.check's answer (null: none)
//    "update_error": "text",      updater.check fails with it
//    "install_error": "text",     updater.download_and_install fails with it
//    "clipboard": "text",         the clipboard's text (null: empty)
//    "notification_error": "text",
//    "deep_link_current": [...]}  deep_link.get_current's answer (null: none)
//
// Thread rules: every method may be called from any thread (one mutex).
#pragma once

#include <mutex>

#include "native/common/json.h"
#include "native/shell/app/shell.h"
#include "native/shell/bridge/bridge.h"
#include "native/shell/services/desktop_commands.h"

namespace velmora::devserver {

class ScriptedServices final : public ShellServices, public DesktopServices, public ShellWindow {
 public:
  explicit ScriptedServices(Json script);

  // Replaces the named members of the script.
  void update_script(const Json& members);
  // {"dialogs": [...], "window": [...], "notifications": [...], "installs": n, "script": {...}}
  Json log() const;

  void set_skip_taskbar(bool skip) override;
  void hide_window() override;
  void show_message(const MessageDialog& dialog, std::function<void()> done) override;
  void ask(const AskDialog& dialog, std::function<void(bool)> done) override;
  std::optional<std::vector<std::string>> current_deep_link() override;
  Result<bool> autostart_is_enabled() override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  Result<Json> updater_check() override;
  Status updater_download_and_install() override;

  // The main window, for the second-launch handler.
  void unminimize() override;
  void show() override;
  void hide() override;
  void set_focus() override;

  ClipboardRead read_clipboard() override;
  Status show_notification(const SubscriptionToast& toast) override;

 private:
  // The script's text member, if it is one.
  std::optional<std::string> text(std::string_view key) const;
  Status set_autostart(bool enabled);
  void record_window(std::string_view what);

  mutable std::mutex mutex_;
  Json script_;
  Json dialogs_ = Json::array();
  Json window_ = Json::array();
  Json notifications_ = Json::array();
  int installs_ = 0;
};

}  // namespace velmora::devserver
