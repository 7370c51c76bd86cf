#include "native/shell/bridge/dispatcher.h"

#include <vector>

#include "native/engine/connection_state.h"
#include "native/engine/core_executable.h"
#include "native/engine/windows_proxy.h"
#include "native/settings/settings.h"
#include "native/shell/bridge/command_binding.h"
#include "native/shell/services/deep_links.h"
#include "native/shell/services/desktop_commands.h"
#include "native/shell/services/installed_apps.h"
#include "native/subscription/rule_pack_store.h"
#include "native/subscription/server_list.h"
#include "native/subscription/subscription_overview.h"

namespace velmora {
namespace {

struct Command {
  std::string_view name;
  CommandRunner run;
  CommandThread thread = CommandThread::kCommands;
};

constexpr CommandThread kNetwork = CommandThread::kNetwork;

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"stop_vpn", wire(&stop_vpn, {})},
      {"start_vpn", wire(&start_vpn, {"serverId"})},
      {"get_servers", wire(&get_servers, {}), kNetwork},
      {"get_settings", wire(&get_settings, {})},
      {"save_settings", wire(&save_settings, {"settings"})},
      {"get_vpn_state", wire(&get_vpn_state, {})},
      {"kill_sing_box", wire(+[]() -> Status { kill_sing_box(); return Ok(); }, {})},
      {"get_rulepack_info", wire(+[] { return get_rulepack_info(); }, {}), kNetwork},
      {"open_external_url", wire(&open_external_url, {"url"})},
      {"read_clipboard_text", wire(&read_clipboard_text, {})},
      {"reset_windows_proxy", wire(&reset_windows_proxy, {})},
      {"list_installed_apps", wire(&list_installed_apps, {})},
      {"refresh_subscription", wire(&refresh_subscription, {}), kNetwork},
      {"measure_server_pings", wire(&measure_server_pings, {}), kNetwork},
      {"get_startup_deep_links", wire(&get_startup_deep_links, {})},
      {"take_pending_deep_links", wire(&take_pending_deep_links, {})},
      {"fetch_subscription_overview",
       wire(+[](const std::string& url) { return fetch_subscription_overview(url); }, {"subscriptionUrl"}),
       kNetwork},
      {"show_subscription_notification",
       wire(&show_subscription_notification, {"title", "body", "level"})},
  };
  return table;
}

}  // namespace

std::optional<CommandAnswer> dispatch_command(std::string_view name, const Json& args,
                                              SharedObjects& shared) {
  for (const Command& command : command_table()) {
    if (command.name == name) return command.run(name, args, shared);
  }
  return std::nullopt;
}

CommandThread command_thread(std::string_view name) {
  for (const Command& command : command_table()) {
    if (command.name == name) return command.thread;
  }
  return CommandThread::kCommands;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Command& command : command_table()) names.push_back(command.name);
  return names;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace velmora
