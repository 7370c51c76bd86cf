#include "tests/engines/mihomo_yaml.h"

#include <yaml-cpp/yaml.h>

#include <set>
#include <string_view>

#include "native/common/url.h"
#include "native/engine/config_file.h"
#include "native/engine/mihomo_config.h"

namespace velmora::testing {
namespace {

using Faults = std::vector<std::string>;

std::set<std::string> keys_of(const YAML::Node& map) {
  std::set<std::string> keys;
  for (const auto& member : map) keys.insert(member.first.Scalar());
  return keys;
}

void expect_keys(Faults& faults, const char* where, const YAML::Node& node,
                 const std::set<std::string>& keys) {
  if (!node.IsMap()) {
    faults.push_back(std::string(where) + " is not a map");
  } else if (keys_of(node) != keys) {
    faults.push_back(std::string(where) + " has other keys");
  }
}

// A plain scalar that YAML resolves to a null, a boolean or a number does not
// reach the engine as the text that was written.
bool reads_as_text(const YAML::Node& node) {
  if (node.Tag() != "?") return true;  // quoted
  bool b;
  double d;
  long long i;
  return !YAML::convert<bool>::decode(node, b) && !YAML::convert<double>::decode(node, d) &&
         !YAML::convert<long long>::decode(node, i);
}

// The template's own values (numbers, booleans) are compared as written.
void expect_scalar(Faults& faults, const std::string& where, const YAML::Node& node,
                   std::string_view expected) {
  if (!node.IsScalar() || node.Scalar() != expected) {
    faults.push_back(where + " is not " + std::string(expected));
  }
}

void expect_text(Faults& faults, const std::string& where, const YAML::Node& node,
                 std::string_view expected) {
  if (expected.empty()) {  // a blank value or a quoted empty text
    if (!node.IsNull() && !(node.IsScalar() && node.Scalar().empty())) {
      faults.push_back(where + " is not blank");
    }
    return;
  }
  if (!node.IsScalar()) {
    faults.push_back(where + " is not a text");
  } else if (node.Scalar() != expected) {
    faults.push_back(where + " reads \"" + node.Scalar() + "\", not \"" + std::string(expected) +
                     "\"");
  } else if (!reads_as_text(node)) {
    faults.push_back(where + " reads as a number, boolean or null");
  }
}

std::string server_of(const VlessProfile& p) {
  const std::string& s = p.server;
  if (s.size() > 2 && s.front() == '[' && s.back() == ']' &&
      is_ipv6_address(std::string_view(s).substr(1, s.size() - 2))) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Each rule has its kind's fields and target; MATCH comes last.
void check_rule_shapes(Faults& faults, const std::vector<std::string>& rules) {
  for (size_t i = 0; i < rules.size(); ++i) {
    const std::vector<std::string> f = split(rules[i], ',');
    const std::string& kind = f[0];
    bool fits;
    if (kind == "MATCH") {
      fits = f.size() == 2 && i + 1 == rules.size() && (f[1] == "DIRECT" || f[1] == "Velmora");
    } else if (kind == "IP-CIDR" || kind == "IP-CIDR6") {
      fits = f.size() == 4 && f[2] == "DIRECT" && f[3] == "no-resolve";
    } else if (kind == "DOMAIN" || kind == "DOMAIN-SUFFIX") {
      fits = f.size() == 3 && f[2] == "DIRECT";
    } else {
      fits = kind == "PROCESS-NAME" && f.size() == 3 && f[2] == "Velmora";
    }
    if (!fits) faults.push_back("rule \"" + rules[i] + "\" has another shape");
  }
  if (rules.empty() || !rules.back().starts_with("MATCH,")) faults.push_back("no final MATCH");
}

// The rule lines of the text itself: each must come back as one whole rule.
std::vector<std::string> rule_lines(const std::string& text) {
  const size_t start = text.find("\nrules:\n");
  std::vector<std::string> lines;
  if (start == std::string::npos) return lines;
  for (const std::string& line : split(text.substr(start + 8), '\n')) {
    if (line.starts_with("  - ")) lines.push_back(line.substr(4));
  }
  return lines;
}

void check(Faults& faults, std::vector<std::string>& rules, const std::string& text,
           const VlessProfile& p, bool tun) {
  const YAML::Node root = YAML::Load(text);
  std::set<std::string> top{"mixed-port", "allow-lan", "mode",         "log-level", "ipv6",
                            "dns",        "proxies",   "proxy-groups", "rules"};
  if (tun) top.insert("tun");
  expect_keys(faults, "the file", root, top);
  if (!faults.empty()) return;
  const std::string server = server_of(p);
  expect_scalar(faults, "ipv6", root["ipv6"], is_ipv6_address(server) ? "true" : "false");
  expect_scalar(faults, "dns.ipv6", root["dns"]["ipv6"], "false");
  expect_scalar(faults, "mixed-port", root["mixed-port"], "7890");

  const YAML::Node proxies = root["proxies"];
  if (!proxies.IsSequence() || proxies.size() != 1) {
    faults.push_back("not one proxy");
    return;
  }
  const YAML::Node proxy = proxies[0];
  expect_keys(faults, "the proxy", proxy,
              {"name", "type", "server", "port", "uuid", "udp", "tls", "skip-cert-verify",
               "servername", "network", "flow", "client-fingerprint", "packet-encoding",
               "reality-opts"});
  expect_keys(faults, "reality-opts", proxy["reality-opts"], {"public-key", "short-id"});
  if (!faults.empty()) return;
  const std::string name = mihomo_proxy_name(p.name);
  expect_text(faults, "name", proxy["name"], name);
  expect_text(faults, "server", proxy["server"], server);
  expect_scalar(faults, "port", proxy["port"], std::to_string(p.serverPort));
  expect_text(faults, "uuid", proxy["uuid"], p.uuid);
  expect_text(faults, "servername", proxy["servername"], p.sni ? *p.sni : server);
  expect_text(faults, "flow", proxy["flow"], p.flow ? *p.flow : DEFAULT_FLOW);
  expect_text(faults, "client-fingerprint", proxy["client-fingerprint"],
              p.fingerprint ? *p.fingerprint : DEFAULT_FINGERPRINT);
  expect_text(faults, "public-key", proxy["reality-opts"]["public-key"],
              p.publicKey.value_or(""));
  expect_text(faults, "short-id", proxy["reality-opts"]["short-id"], p.shortId.value_or(""));

  const YAML::Node groups = root["proxy-groups"];
  if (!groups.IsSequence() || groups.size() != 1 || !groups[0]["proxies"].IsSequence() ||
      groups[0]["proxies"].size() != 1) {
    faults.push_back("not one group with one proxy");
  } else {
    expect_text(faults, "the group's proxy", groups[0]["proxies"][0], name);
  }

  const YAML::Node read = root["rules"];
  if (!read.IsSequence()) {
    faults.push_back("rules is not a list");
    return;
  }
  for (const YAML::Node& rule : read) {
    if (!rule.IsScalar()) {
      faults.push_back("a rule is not a text");
      return;
    }
    rules.push_back(rule.Scalar());
  }
  if (rules != rule_lines(text)) faults.push_back("the rules differ from the rule lines");
  check_rule_shapes(faults, rules);
}

}  // namespace

MihomoRules read_mihomo_yaml(const std::string& text, const VlessProfile& profile, bool tun) {
  MihomoRules out;
  try {
    check(out.faults, out.rules, text, profile, tun);
  } catch (const YAML::Exception& e) {
    out.faults.push_back(std::string("YAML: ") + e.what());
  }
  return out;
}

}  // namespace velmora::testing
