#include "tests/devserver/scripted_services.h"

namespace velmora::devserver {

ScriptedServices::ScriptedServices(Json script)
    : script_(script.is_object() ? std::move(script) : Json::object()) {}

void ScriptedServices::update_script(const Json& members) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : members.items()) script_[key] = value;
}

Json ScriptedServices::log() const {
  std::lock_guard lock(mutex_);
  return Json{{"dialogs", dialogs_}, {"window", window_}, {"notifications", notifications_},
              {"installs", installs_}, {"script", script_}};
}

std::optional<std::string> ScriptedServices::text(std::string_view key) const {
  const auto it = script_.find(key);
  if (it == script_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void ScriptedServices::record_window(std::string_view what) {
  std::lock_guard lock(mutex_);
  window_.push_back(what);
}

void ScriptedServices::set_skip_taskbar(bool skip) { record_window(skip ? "skip_taskbar" : "show_in_taskbar"); }
void ScriptedServices::hide_window() { record_window("hide"); }
void ScriptedServices::unminimize() { record_window("unminimize"); }
void ScriptedServices::show() { record_window("show"); }
void ScriptedServices::hide() { record_window("hide"); }
void ScriptedServices::set_focus() { record_window("set_focus"); }

void ScriptedServices::show_message(const MessageDialog& dialog, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(Json{{"type", "message"}, {"message", dialog.message},
                            {"title", dialog.title}, {"kind", dialog.kind}});
  }
  done();
}

void ScriptedServices::ask(const AskDialog& dialog, std::function<void(bool)> done) {
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    answer = script_.value("ask", false);
    dialogs_.push_back(Json{{"type", "ask"}, {"message", dialog.message}, {"title", dialog.title},
                            {"kind", dialog.kind}, {"ok_label", dialog.ok_label},
                            {"cancel_label", dialog.cancel_label}, {"answer", answer}});
  }
  done(answer);
}

std::optional<std::vector<std::string>> ScriptedServices::current_deep_link() {
  std::lock_guard lock(mutex_);
  const auto it = script_.find("deep_link_current");
  if (it == script_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> links;
  for (const Json& link : *it) {
    if (link.is_string()) links.push_back(link.get<std::string>());
  }
  return links;
}

Result<bool> ScriptedServices::autostart_is_enabled() {
  std::lock_guard lock(mutex_);
  if (auto error = text("autostart_error")) return Err(*error);
  return script_.value("autostart", false);
}

Status ScriptedServices::set_autostart(bool enabled) {
  std::lock_guard lock(mutex_);
  if (auto error = text("autostart_error")) return Err(*error);
  script_["autostart"] = enabled;
  return Ok();
}

Status ScriptedServices::autostart_enable() { return set_autostart(true); }
Status ScriptedServices::autostart_disable() { return set_autostart(false); }

Result<Json> ScriptedServices::updater_check() {
  std::lock_guard lock(mutex_);
  if (auto error = text("update_error")) return Err(*error);
  const auto it = script_.find("update");
  if (it == script_.end() || !it->is_object()) return Json(nullptr);
  return *it;
}

Status ScriptedServices::updater_download_and_install() {
  std::lock_guard lock(mutex_);
  if (auto error = text("install_error")) return Err(*error);
  ++installs_;
  return Ok();
}

ClipboardRead ScriptedServices::read_clipboard() {
  std::lock_guard lock(mutex_);
  ClipboardRead read;
  if (auto clip = text("clipboard")) {
    read.text = *clip;
  } else {
    read.failure = ClipboardFailure::kEmpty;
  }
  return read;
}

Status ScriptedServices::show_notification(const SubscriptionToast& toast) {
  std::lock_guard lock(mutex_);
  if (auto error = text("notification_error")) return Err(*error);
  notifications_.push_back(Json{{"title", toast.title}, {"body", toast.body}, {"hint", toast.hint},
                                {"long", toast.long_duration}, {"button", toast.button_text}});
  return Ok();
}

}  // namespace velmora::devserver
