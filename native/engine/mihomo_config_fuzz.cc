// The mihomo writer on arbitrary profile texts, rule pack values and routes:
// whatever it accepts keeps the template's lines in their places, so no text
// can start a YAML line of its own; read back by a YAML parser, every value
// is the one given and every rule is one whole rule whose value came from the
// pack or the routes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/text.h"
#include "native/engine/mihomo_config.h"
#include "native/subscription/direct_rules.h"
#include "tests/engines/mihomo_yaml.h"

namespace {

// Every line of the template up to the rules, by its fixed beginning; the
// profile slots end these lines.
constexpr std::string_view kHead[] = {
    "mixed-port: 7890", "allow-lan: false", "mode: rule", "log-level: info", "ipv6: ",
    "dns:", "  enable: true", "  listen: ", "  ipv6: false", "  enhanced-mode: ",
    "  fake-ip-range: ", "  nameserver:", "    - ", "    - ", "  fallback:", "    - ", "    - ", "",
    "proxies:", "  - name: \"", "    type: vless", "    server: ", "    port: ", "    uuid: ",
    "    udp: true", "    tls: true", "    skip-cert-verify: true", "    servername: ",
    "    network: tcp", "    flow: ", "    client-fingerprint: ", "    packet-encoding: xudp",
    "    reality-opts:", "      public-key: ", "      short-id: ", "", "proxy-groups:",
    "  - name: Velmora", "    type: select", "    proxies:", "      - \"", "", "rules:"};
constexpr int kTunLines = 11;
// The private ranges that every file routes past the proxy.
constexpr std::string_view kTemplateBlocks[] = {"224.0.0.0/4",  "127.0.0.0/8",    "10.0.0.0/8",
                                                "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"};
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

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// A value that is plainly a domain or a process name must not be left out.
bool obviously_plain(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  return true;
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
  // The values each kind of rule may carry: the compiled entries and the rule
  // set's texts as they stand.
  std::map<std::string, std::set<std::string>> given;
  for (int i = in.ConsumeIntegralInRange(0, 4); i > 0; --i) {
    const char* kind = in.PickValueInArray({"domain:", "domain-suffix:", "ip-cidr:"});
    pack.direct.push_back(kind + text());
    const char* member = in.PickValueInArray({"domain", "domain_suffix", "ip_cidr"});
    const std::string value = text();
    rule[member].push_back(value);
    given[member == std::string("domain")          ? "DOMAIN"
          : member == std::string("domain_suffix") ? "DOMAIN-SUFFIX"
                                                   : "IP-CIDR"]
        .insert(value);
  }
  set.rules.push_back(rule);
  pack.rule_sets.push_back(set);
  const CompiledDirectRules compiled = compile_direct_rules(pack);
  given["DOMAIN"].insert(compiled.domains_full.begin(), compiled.domains_full.end());
  given["DOMAIN-SUFFIX"].insert(compiled.domains_suffix.begin(), compiled.domains_suffix.end());
  given["IP-CIDR"].insert(compiled.ip_cidrs.begin(), compiled.ip_cidrs.end());
  std::vector<AppRouteItem> routes;
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0; --i) {
    routes.push_back({text(), in.ConsumeBool() ? "vpn" : text()});
    if (tun && to_lower_ascii(trim(routes.back().mode)) == "vpn") {
      given["PROCESS-NAME"].insert(to_lower_unicode(trim(routes.back().processName)));
    }
  }

  Result<std::string> yaml = render_mihomo_config(p, pack, compiled, tun, routes);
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

  const testing::MihomoRules read = testing::read_mihomo_yaml(*yaml, p, tun);
  for (const std::string& fault : read.faults) fail(fault);
  std::map<std::string, std::set<std::string>> written;
  for (const std::string& r : read.rules) {
    const size_t comma = r.find(',');
    const size_t end = r.find(',', comma + 1);
    written[r.substr(0, comma)].insert(r.substr(comma + 1, end - comma - 1));
  }
  for (std::string_view own : kTemplateBlocks) written["IP-CIDR"].erase(std::string(own));
  for (const char* kind : {"DOMAIN", "DOMAIN-SUFFIX", "IP-CIDR", "PROCESS-NAME"}) {
    for (const std::string& v : written[kind]) {
      if (!given[kind].contains(v)) fail(std::string(kind) + " rule with \"" + v + "\" not given");
    }
    for (const std::string& v : given[kind]) {
      if (kind != std::string("IP-CIDR") && obviously_plain(v) && !written[kind].contains(v)) {
        fail(std::string(kind) + " value \"" + v + "\" left out");
      }
    }
  }
  return 0;
}
