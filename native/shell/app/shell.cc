#include "native/shell/app/shell.h"

#include "native/common/url.h"
#include "native/platform/autostart.h"
#include "native/platform/environment.h"
#include "native/shell/services/app_config.h"

namespace velmora {
namespace {

// The login entry starts the program's executable alone.
Result<platform::AutostartEntry> autostart_entry() {
  auto exe = platform::current_exe();
  if (!exe) return exe.err();
  return platform::AutostartEntry{app::APP_IDENTIFIER, app::PRODUCT_NAME, *exe};
}

}  // namespace

std::optional<std::string> DeepLinkService::handle_arguments(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  Result<Url> url = parse_url(args[1]);
  if (!url || url->scheme != app::URL_SCHEME) return std::nullopt;
  std::string href = url->href();
  Result<std::string> payload = to_compact_json(Json::array({href}));
  std::lock_guard lock(mutex_);
  current_ = std::move(href);
  if (!payload) return std::nullopt;
  return *payload;
}

std::optional<std::vector<std::string>> DeepLinkService::current() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  return std::vector<std::string>{*current_};
}

ShellApp::ShellApp(OsShell& shell, UpdaterConfig updater)
    : shell_(shell),
      shared_(make_shared_objects(shell)),
      updater_(std::move(updater)),
      bridge_(shared_, *this) {
  static_cast<void>(deep_links_.handle_arguments(platform::command_line_args()));
}

void ShellApp::exit(int code) {
  exit_code_ = code;
  shell_.quit_loop(code);
}

bool ShellApp::fail(std::string error) {
  if (failure_) return false;
  failure_ = std::move(error);
  return true;
}

Result<int> ShellApp::outcome(int loop_code) const {
  if (failure_) return Err(*failure_);
  return exit_code_.value_or(loop_code);
}

void ShellApp::set_skip_taskbar(bool skip) {
  if (ShellWindow* window = shell_.main_window()) window->set_skip_taskbar(skip);
}

void ShellApp::hide_window() {
  if (ShellWindow* window = shell_.main_window()) window->hide();
}

void ShellApp::show_message(const MessageDialog& dialog, std::function<void()> done) {
  shell_.show_message(dialog, std::move(done));
}

void ShellApp::ask(const AskDialog& dialog, std::function<void(bool)> done) {
  shell_.ask(dialog, std::move(done));
}

std::optional<std::vector<std::string>> ShellApp::current_deep_link() { return deep_links_.current(); }

Result<bool> ShellApp::autostart_is_enabled() {
  auto entry = autostart_entry();
  if (!entry) return entry.err();
  return platform::autostart_is_enabled(*entry);
}

Status ShellApp::autostart_enable() {
  auto entry = autostart_entry();
  if (!entry) return entry.err();
  return platform::autostart_enable(*entry);
}

Status ShellApp::autostart_disable() {
  auto entry = autostart_entry();
  if (!entry) return entry.err();
  return platform::autostart_disable(*entry);
}

Result<Json> ShellApp::updater_check() { return updater_.check(); }

Status ShellApp::updater_download_and_install() { return updater_.download_and_install(); }

}  // namespace velmora
