/*
 * Switches the current user's Windows proxy by running reg.exe and reads its state back through
 * the registry API. Both switches write their values first and call notify_proxy_change last, so
 * that programs told to re-read the settings find the new ones. A failed add returns at once,
 * without the announcement. enabled_proxy_server only reads.
 */
#include "native/engine/windows_proxy.h"

#include "native/common/exit_status.h"
#include "native/platform/internet_settings.h"
#include "native/platform/process.h"
#include "native/platform/registry.h"

namespace velmora {

Status run_reg_command(const std::vector<std::string>& args) {
  const auto program = platform::SystemProgram::kReg;
  const std::string name(platform::system_program_name(program));
  auto code = platform::run_hidden_and_wait(program, args);
  if (!code.ok()) return Err("Не удалось запустить " + name + ": " + code.error());
  if (*code != 0) return Err(name + " завершился с кодом " + exit_status_text(*code));
  return Ok();
}

namespace {

// With /f reg.exe overwrites an existing value without asking; nobody could answer a question put
// by a hidden process.
Status set_value(std::string_view name, std::string_view type, std::string data) {
  return run_reg_command({"add", std::string(INTERNET_SETTINGS_KEY), "/v", std::string(name),
                          "/t", std::string(type), "/d", std::move(data), "/f"});
}

}  // namespace

std::string local_proxy_server(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

Status set_windows_proxy(std::uint16_t port) {
  if (Status s = set_value("ProxyEnable", "REG_DWORD", "1"); !s) return s;
  if (Status s = set_value("ProxyServer", "REG_SZ", local_proxy_server(port)); !s) {
    return s;
  }
  notify_proxy_change();
  return Ok();
}

Status reset_windows_proxy() {
  // ProxyEnable goes first: once it is 0, a ProxyServer left behind has no effect, so the result
  // of the delete may be dropped.
  if (Status s = set_value("ProxyEnable", "REG_DWORD", "0"); !s) return s;
  (void)run_reg_command({"delete", std::string(INTERNET_SETTINGS_KEY), "/v", "ProxyServer", "/f"});
  notify_proxy_change();
  return Ok();
}

Result<std::optional<std::string>> enabled_proxy_server() {
  using platform::RegistryKey;
  auto root = RegistryKey::open_root(platform::RegistryRoot::kCurrentUser, platform::RegistryView::kDefault);
  if (!root) return root.err();
  // INTERNET_SETTINGS_KEY without its root.
  auto key = root->open(INTERNET_SETTINGS_KEY.substr(INTERNET_SETTINGS_KEY.find('\\') + 1));
  if (!key) return std::optional<std::string>();  // no key: nothing is on
  auto enable = key->value("ProxyEnable");
  if (!enable) return enable.err();
  // A missing ProxyEnable, or one that registry_dword gets no number from, counts as off, just as
  // 0 does.
  const std::optional<std::uint32_t> on = *enable ? platform::registry_dword(**enable) : std::nullopt;
  if (!on || *on == 0) return std::optional<std::string>();
  auto server = key->value("ProxyServer");
  if (!server) return server.err();
  // A ProxyServer that registry_text cannot read also becomes an empty text, so that a proxy that
  // is on is not reported as off.
  return std::optional<std::string>(*server ? platform::registry_text(**server).value_or("") : "");
}

void notify_proxy_change() {
  platform::notify_internet_option(platform::kInternetOptionSettingsChanged);
  platform::notify_internet_option(platform::kInternetOptionRefresh);
}

}  // namespace velmora
