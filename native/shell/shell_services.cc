/*
 * Answers the bridge's link, login-entry and update requests by passing them to the deep-link
 * service, the platform layer and the updater. The start-up command line is handled once, in the
 * constructor, while the autostart entry is rebuilt for each request, so a failure to find the
 * executable comes back as that request's error.
 */
#include "native/shell/shell_services.h"

#include "native/platform/autostart.h"
#include "native/platform/environment.h"
#include "native/shell/app_config.h"

namespace velmora {
namespace {

// The login entry starts the program's executable alone.
Result<platform::AutostartEntry> autostart_entry() {
  auto exe = platform::current_exe();
  if (!exe) return exe.err();
  return platform::AutostartEntry{app::APP_IDENTIFIER, app::PRODUCT_NAME, *exe};
}

}  // namespace

SharedShellServices::SharedShellServices() {
  // The returned event payload is dropped here; the link stays recorded in the service, where
  // current_deep_link() finds it.
  static_cast<void>(deep_links_.handle_arguments(platform::command_line_args()));
}

std::optional<std::vector<std::string>> SharedShellServices::current_deep_link() {
  return deep_links_.current();
}

Result<bool> SharedShellServices::autostart_is_enabled() {
  auto entry = autostart_entry();
  if (!entry) return entry.err();
  return platform::autostart_is_enabled(*entry);
}

Status SharedShellServices::autostart_enable() {
  auto entry = autostart_entry();
  if (!entry) return entry.err();
  return platform::autostart_enable(*entry);
}

Status SharedShellServices::autostart_disable() {
  auto entry = autostart_entry();
  if (!entry) return entry.err();
  return platform::autostart_disable(*entry);
}

Result<Json> SharedShellServices::updater_check() { return updater_.check(); }

Status SharedShellServices::updater_download_and_install() { return updater_.download_and_install(); }

}  // namespace velmora
