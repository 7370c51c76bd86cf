// The mihomo engine's configuration: a fixed YAML template with thirteen
// slots for the chosen server, the rule pack's direct rules (compiled by the
// caller, once per start) with the rule sets they name and, in TUN mode, the
// per-application routes; written as active-mihomo.yaml.
//
// The name stands in double quotes (after yaml_escape), with a suffix when
// the engine keeps it for itself (mihomo_proxy_name); the other profile
// texts stand as they are unless YAML would read them as something else
// (yaml_value). A text holding a control character, a Unicode line end or
// anything else YAML cannot carry is refused, since it could start a YAML
// line of its own or make the engine refuse the file. Rule values that are
// not plain domains, address blocks or process names are left out. An IPv6
// server address is written without brackets and turns the engine's IPv6
// dialing on (proxy mode only: in TUN mode such a server is refused).
//
// Thread rules: pure rendering; the writer touches only its own file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"
#include "native/settings/settings.h"
#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

inline constexpr std::uint16_t MIHOMO_MIXED_PORT = 7890;
inline constexpr const char* MIHOMO_DNS_LISTEN = "127.0.0.1:1053";
inline constexpr const char* MIHOMO_CONFIG_FILE_NAME = "active-mihomo.yaml";
// The error for a server given by its IPv6 address in TUN mode.
inline constexpr std::string_view MIHOMO_TUN_IPV6_REFUSED =
    "Сервер с IPv6-адресом не поддерживается в режиме TUN: выберите режим proxy или другой сервер";

// The server's name as the file gives it, in the proxy and in the group: the
// name itself, or, for a name the engine keeps for its own outbounds
// ("DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE") or the group's
// ("Velmora"), the name followed by " (server)".
std::string mihomo_proxy_name(std::string_view server_name);

// The file's whole text; `direct_rules` are compile_direct_rules of `pack`,
// whose rule sets they name.
[[nodiscard]] Result<std::string> render_mihomo_config(const VlessProfile& profile,
                                                       const RulePack& pack,
                                                       const CompiledDirectRules& direct_rules,
                                                       bool tun,
                                                       const std::vector<AppRouteItem>& app_routes);

// Renders into the data folder's active-mihomo.yaml; the file's path.
[[nodiscard]] Result<std::filesystem::path> write_mihomo_config(
    const VlessProfile& profile, const RulePack& pack, const CompiledDirectRules& direct_rules,
    bool tun, const std::vector<AppRouteItem>& app_routes);

}  // namespace velmora
