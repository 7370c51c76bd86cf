#include "native/engine/mihomo_config.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "native/common/json.h"
#include "native/common/maker.h"
#include "native/common/text.h"
#include "native/common/url.h"
#include "native/engine/config_file.h"
#include "native/engine/yaml_escape.h"

namespace velmora {
namespace {

constexpr const char* kProxyGroup = "Velmora";

// The names of the engine's own outbounds, and the file's one group. The
// engine refuses a file whose server bears one of them, exactly as written
// (a duplicate name, or a group that holds itself); other spellings, and its
// global group's name, it takes.
constexpr std::string_view kTakenNames[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE",
                                            kProxyGroup};
constexpr std::string_view kTakenNameSuffix = " (server)";

// Slot k of the template is written "{k}"; the template has no other braces.
const std::string& mihomo_config_template() {
  static const std::string t = [] {
    auto dns = [](std::string_view address) { return "    - " + std::string(address) + "\n"; };
    return "mixed-port: " + std::to_string(MIHOMO_MIXED_PORT) +
           "\n"
           "allow-lan: false\n"
           "mode: rule\n"
           "log-level: info\n"
           "ipv6: {14}\n"
           "{1}"
           "dns:\n"
           "  enable: true\n"
           "  listen: " +
           MIHOMO_DNS_LISTEN +
           "\n"
           "  ipv6: false\n"
           "  enhanced-mode: redir-host\n"
           "  fake-ip-range: 198.18.0.1/16\n"
           "  nameserver:\n" +
           dns(maker::CLOUDFLARE_DNS_PRIMARY) + dns(maker::GOOGLE_DNS_PRIMARY) +
           "  fallback:\n" + dns(maker::CLOUDFLARE_DNS_SECONDARY) +
           dns(maker::GOOGLE_DNS_SECONDARY) +
           "\n"
           "proxies:\n"
           "  - name: \"{2}\"\n"
           "    type: vless\n"
           "    server: {3}\n"
           "    port: {4}\n"
           "    uuid: {5}\n"
           "    udp: true\n"
           "    tls: true\n"
           "    skip-cert-verify: true\n"
           "    servername: {6}\n"
           "    network: tcp\n"
           "    flow: {7}\n"
           "    client-fingerprint: {8}\n"
           "    packet-encoding: xudp\n"
           "    reality-opts:\n"
           "      public-key: {9}\n"
           "      short-id: {10}\n"
           "\n"
           "proxy-groups:\n"
           "  - name: " +
           kProxyGroup +
           "\n"
           "    type: select\n"
           "    proxies:\n"
           "      - \"{2}\"\n"
           "\n"
           "rules:\n"
           "  - IP-CIDR,224.0.0.0/4,DIRECT,no-resolve\n"
           "  - IP-CIDR,127.0.0.0/8,DIRECT,no-resolve\n"
           "  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
           "  - IP-CIDR,172.16.0.0/12,DIRECT,no-resolve\n"
           "  - IP-CIDR,192.168.0.0/16,DIRECT,no-resolve\n"
           "  - IP-CIDR,169.254.0.0/16,DIRECT,no-resolve\n"
           "  - IP-CIDR6,fe80::/10,DIRECT,no-resolve\n"
           "  - IP-CIDR6,fc00::/7,DIRECT,no-resolve\n"
           "{11}"
           "{12}"
           "  - MATCH,{13}\n";
  }();
  return t;
}

constexpr std::string_view MIHOMO_TUN_BLOCK =
    "\n"
    "tun:\n"
    "  enable: true\n"
    "  stack: system\n"
    "  device: Velmora\n"
    "  auto-route: true\n"
    "  auto-detect-interface: true\n"
    "  strict-route: true\n"
    "  dns-hijack:\n"
    "    - any:53\n"
    "\n";

constexpr int kSlotCount = 14;

std::string fill_template(const std::array<std::string, kSlotCount + 1>& slots) {
  const std::string& t = mihomo_config_template();
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{') {
      out += t[i];
      continue;
    }
    const size_t close = t.find('}', i);
    out += slots[std::stoi(t.substr(i + 1, close - i - 1))];
    i = close;
  }
  return out;
}

// Sorted by bytes, each line once, every line ended.
std::string join_lines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

struct RuleKind {
  const char* set_member;  // member of a rule set's object rule
  const char* line_start;
  const char* line_end;
  bool (*accepts)(std::string_view value);
};
constexpr RuleKind kDomain{"domain", "  - DOMAIN,", ",DIRECT", is_plain_domain};
constexpr RuleKind kSuffix{"domain_suffix", "  - DOMAIN-SUFFIX,", ",DIRECT", is_plain_domain};
constexpr RuleKind kCidr{"ip_cidr", "  - IP-CIDR,", ",DIRECT,no-resolve", is_cidr};

// A value that is not a plain domain or address block is left out: it could
// add a field, cut the line or make the engine refuse the whole file.
void add_rule_line(std::vector<std::string>& lines, const RuleKind& kind, std::string_view value) {
  if (!kind.accepts(value)) return;
  lines.push_back(kind.line_start + std::string(value) + kind.line_end);
}

std::string direct_rule_lines(const RulePack& pack, const CompiledDirectRules& compiled) {
  std::vector<std::string> lines;
  for (const std::string& d : compiled.domains_full) add_rule_line(lines, kDomain, d);
  for (const std::string& s : compiled.domains_suffix) add_rule_line(lines, kSuffix, s);
  for (const std::string& c : compiled.ip_cidrs) add_rule_line(lines, kCidr, c);
  for (const std::string& tag : compiled.rule_set_tags) {
    auto set = std::find_if(pack.rule_sets.begin(), pack.rule_sets.end(),
                            [&tag](const InlineRuleSet& s) { return s.tag == tag; });
    if (set == pack.rule_sets.end()) continue;
    for (const Json& rule : set->rules) {
      if (!rule.is_object()) continue;
      for (const RuleKind* kind : {&kDomain, &kSuffix, &kCidr}) {
        auto member = rule.find(kind->set_member);
        if (member == rule.end() || !member->is_array()) continue;
        for (const Json& value : *member) {
          if (value.is_string()) add_rule_line(lines, *kind, value.get_ref<const std::string&>());
        }
      }
    }
  }
  return join_lines(std::move(lines));
}

std::string app_rule_lines(const std::vector<AppRouteItem>& routes) {
  std::vector<std::string> lines;
  for (const AppRouteItem& route : routes) {
    const std::string process = to_lower_unicode(trim(route.processName));
    if (!is_plain_process_name(process)) continue;
    if (to_lower_ascii(trim(route.mode)) != "vpn") continue;
    lines.push_back("  - PROCESS-NAME," + process + "," + kProxyGroup);
  }
  return join_lines(std::move(lines));
}

// The engine reads "[2001:db8::7]" as a host name, and with IPv6 off it
// refuses to dial an IPv6 literal: such a server is written bare and switches
// IPv6 on for dialing (the DNS section keeps it off, so names still resolve
// to IPv4 only).
std::string_view server_address(std::string_view server) {
  if (server.size() > 2 && server.front() == '[' && server.back() == ']' &&
      is_ipv6_address(server.substr(1, server.size() - 2))) {
    return server.substr(1, server.size() - 2);
  }
  return server;
}

}  // namespace

std::string mihomo_proxy_name(std::string_view server_name) {
  const bool taken = std::find(std::begin(kTakenNames), std::end(kTakenNames), server_name) !=
                     std::end(kTakenNames);
  return std::string(server_name) + std::string(taken ? kTakenNameSuffix : "");
}

Result<std::string> render_mihomo_config(const VlessProfile& p, const RulePack& pack,
                                         const CompiledDirectRules& direct_rules, bool tun,
                                         const std::vector<AppRouteItem>& app_routes) {
  const std::string_view server = server_address(p.server);
  struct ProfileText {
    int slot;
    const char* field;
    std::string_view value;
  };
  const std::string name = mihomo_proxy_name(p.name);
  const ProfileText texts[] = {
      {2, "name", name},
      {3, "server", server},
      {5, "uuid", p.uuid},
      {6, p.sni ? "sni" : "server", p.sni ? *p.sni : server},
      {7, "flow", p.flow ? *p.flow : DEFAULT_FLOW},
      {8, "fingerprint", p.fingerprint ? *p.fingerprint : DEFAULT_FINGERPRINT},
      {9, "publicKey", p.publicKey ? *p.publicKey : std::string_view()},
      {10, "shortId", p.shortId ? *p.shortId : std::string_view()},
  };
  const bool ipv6_server = is_ipv6_address(server);
  // With IPv6 on, the engine's TUN adapter also takes IPv6 routes, which it
  // failed to set up in our tests: refused rather than started without traffic.
  if (tun && ipv6_server) return Err(std::string(MIHOMO_TUN_IPV6_REFUSED));
  std::array<std::string, kSlotCount + 1> slots;
  slots[14] = ipv6_server ? "true" : "false";
  for (const ProfileText& t : texts) {
    if (has_yaml_control_character(t.value)) {
      return Err(std::string("Недопустимый управляющий символ в поле ") + t.field +
                 " профиля сервера");
    }
    slots[t.slot] = t.slot == 2 ? yaml_escape(t.value) : yaml_value(t.value);
  }
  slots[4] = std::to_string(p.serverPort);
  slots[11] = direct_rule_lines(pack, direct_rules);
  if (tun) {
    slots[1] = MIHOMO_TUN_BLOCK;
    slots[12] = app_rule_lines(app_routes);
  }
  slots[13] = slots[12].empty() ? kProxyGroup : "DIRECT";
  return fill_template(slots);
}

Result<std::filesystem::path> write_mihomo_config(const VlessProfile& profile,
                                                  const RulePack& pack,
                                                  const CompiledDirectRules& direct_rules, bool tun,
                                                  const std::vector<AppRouteItem>& app_routes) {
  return write_config_file(MIHOMO_CONFIG_FILE_NAME, "Не удалось записать Mihomo config: ", [&] {
    return render_mihomo_config(profile, pack, direct_rules, tun, app_routes);
  });
}

}  // namespace velmora
