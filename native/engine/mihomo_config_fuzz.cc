// The mihomo writer on arbitrary profile texts, rule pack values and routes:
// whatever it accepts keeps the template's lines in their places, so no text
// can start a YAML line of its own.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "native/engine/mihomo_config.h"

namespace {

// Every line of the template up to the rules, by its fixed beginning; the
// profile slots end these lines.
constexpr std::string_view kHead[] = {
    "mixed-port: 7890", "allow-lan: false", "mode: rule", "log-level: info", "ipv6: false",
    "dns:", "  enable: true", "  listen: ", "  ipv6: false", "  enhanced-mode: ",
    "  fake-ip-range: ", "  nameserver:", "    - ", "    - ", "  fallback:", "    - ", "    - ", "",
    "proxies:", "  - name: \"", "    type: vless", "    server: ", "    port: ", "    uuid: ",
    "    udp: true", "    tls: true", "    skip-cert-verify: true", "    servername: ",
    "    network: tcp", "    flow: ", "    client-fingerprint: ", "    packet-encoding: xudp",
    "    reality-opts:", "      public-key: ", "      short-id: ", "", "proxy-groups:",
    "  - name: Velmora", "    type: select", "    proxies:", "      - \"", "", "rules:"};
constexpr int kTunLines = 11;
constexpr std::string_view kRuleStarts[] = {"  - IP-CIDR,", "  - IP-CIDR6,", "  - DOMAIN,",
                                            "  - DOMAIN-SUFFIX,", "  - PROCESS-NAME,"};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) std::abort();  // every line ends with a line feed
  return lines;
}

bool starts_with_any(std::string_view line) {
  for (std::string_view s : kRuleStarts) {
    if (line.starts_with(s)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  FuzzedDataProvider in(data, size);
  auto text = [&in] { return in.ConsumeRandomLengthString(64); };
  auto optional = [&](std::optional<std::string>& field) {
    if (in.ConsumeBool()) field = text();
  };
  VlessProfile p;
  p.name = text();
  p.server = text();
  p.uuid = text();
  p.serverPort = in.ConsumeIntegral<uint16_t>();
  optional(p.flow);
  optional(p.sni);
  optional(p.fingerprint);
  optional(p.publicKey);
  optional(p.shortId);
  const bool tun = in.ConsumeBool();
  RulePack pack;
  InlineRuleSet set;
  set.tag = "s";
  pack.direct.push_back("ruleset:s");
  Json rule = Json::object();
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    const char* kind = in.PickValueInArray({"domain:", "domain-suffix:", "ip-cidr:"});
    pack.direct.push_back(kind + text());
    const char* member = in.PickValueInArray({"domain", "domain_suffix", "ip_cidr"});
    rule[member].push_back(text());
  }
  set.rules.push_back(rule);
  pack.rule_sets.push_back(set);
  std::vector<AppRouteItem> routes;
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) routes.push_back({text(), text()});

  Result<std::string> yaml = render_mihomo_config(p, pack, tun, routes);
  if (!yaml) return 0;
  const std::vector<std::string> lines = lines_of(*yaml);
  size_t i = 0;
  for (std::string_view head : kHead) {
    if (i == 5 && tun) i += kTunLines;  // the TUN block stands before "dns:"
    if (i >= lines.size() || !lines[i].starts_with(head)) std::abort();
    if (head.empty() && !lines[i].empty()) std::abort();
    ++i;
  }
  for (; i + 1 < lines.size(); ++i) {
    if (!starts_with_any(lines[i])) std::abort();
  }
  if (i >= lines.size() || !lines[i].starts_with("  - MATCH,")) std::abort();
  for (const std::string& line : lines) {
    for (std::string_view breaker : {"\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
      if (line.find(breaker) != std::string::npos) std::abort();
    }
  }
  return 0;
}
