// Profiles shared by the configuration writer tests and the engine judges:
// realistic ones for every optional-field case, and hostile ones that put
// quotes, backslashes, control characters and Cyrillic into every text.
//
// Thread rules: plain values built on each call; the checks report through
// GoogleTest on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"
#include "native/settings/settings.h"
#include "native/subscription/vless_profile.h"

namespace velmora::testing {

struct NamedProfile {
  std::string name;  // also a file name stem
  VlessProfile profile;
};

// Every optional text present, as a JSON subscription gives them.
inline VlessProfile full_profile() {
  VlessProfile p;
  p.id = "nl-1";
  p.name = "Нидерланды 1";
  p.flag = "NL";
  p.ping = "84 ms";
  p.server = "nl1.vel.test";
  p.serverPort = 8443;
  p.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  p.security = "reality";
  p.flow = "xtls-rprx-vision";
  p.sni = "www.microsoft.com";
  p.fingerprint = "firefox";
  p.publicKey = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
  p.shortId = "6ba85179e30d4fc2";
  return p;
}

// A link with only its host, port, user and public key.
inline VlessProfile minimal_profile() {
  VlessProfile p;
  p.id = "fi1-0";
  p.name = "fi1.vel.test";
  p.server = "fi1.vel.test";
  p.serverPort = 443;
  p.uuid = "0f0e6a2c-5b1d-4c61-9d2e-7a4e2b9f3c10";
  p.security = "reality";
  p.publicKey = "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw";
  return p;
}

// Realistic variants that every engine should accept.
inline std::vector<NamedProfile> judge_profiles() {
  std::vector<NamedProfile> out{{"full", full_profile()}, {"minimal", minimal_profile()}};
  VlessProfile blank_flow = full_profile();
  blank_flow.flow = "   ";
  blank_flow.fingerprint = "chrome";
  blank_flow.server = "203.0.113.7";
  blank_flow.sni.reset();
  out.push_back({"blank-flow-ip-server", blank_flow});
  VlessProfile empties = full_profile();
  empties.shortId = "";
  empties.sni = "";
  empties.fingerprint = "safari";
  empties.serverPort = 65535;
  out.push_back({"empty-sni-short-id", empties});
  return out;
}

// Server names that the engine keeps for itself, and their near misses (other
// spellings, blanks, the suffixed form, the engine's global group), which it
// takes as they are.
inline std::vector<std::string> taken_server_names() {
  return {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "Velmora"};
}
inline std::vector<std::string> near_taken_server_names() {
  return {"direct", "Direct", " DIRECT", "REJECT ", "pass", "velmora", "VELMORA", "Velmora ",
          "DIRECT (server)", "GLOBAL", "REJECT_DROP"};
}

// One text that holds everything a writer must keep from escaping its place.
inline std::string hostile_text(const std::string& base) {
  return base + "\"q\\b'\nkey: injected\r\t\x01\x7f}{],[# Ж";
}

// Each profile text in turn made hostile (the others stay realistic).
inline std::vector<NamedProfile> hostile_profiles() {
  struct Field {
    const char* name;
    void (*set)(VlessProfile&, std::string);
  };
  const Field fields[] = {
      {"name", [](VlessProfile& p, std::string v) { p.name = std::move(v); }},
      {"server", [](VlessProfile& p, std::string v) { p.server = std::move(v); }},
      {"uuid", [](VlessProfile& p, std::string v) { p.uuid = std::move(v); }},
      {"flow", [](VlessProfile& p, std::string v) { p.flow = std::move(v); }},
      {"sni", [](VlessProfile& p, std::string v) { p.sni = std::move(v); }},
      {"fingerprint", [](VlessProfile& p, std::string v) { p.fingerprint = std::move(v); }},
      {"publicKey", [](VlessProfile& p, std::string v) { p.publicKey = std::move(v); }},
      {"shortId", [](VlessProfile& p, std::string v) { p.shortId = std::move(v); }},
  };
  std::vector<NamedProfile> out;
  for (const Field& f : fields) {
    VlessProfile p = full_profile();
    f.set(p, hostile_text(f.name));
    out.push_back({std::string("hostile-") + f.name, p});
  }
  return out;
}

inline std::vector<NamedProfile> all_profiles() {
  std::vector<NamedProfile> out = judge_profiles();
  for (NamedProfile& p : hostile_profiles()) out.push_back(std::move(p));
  return out;
}

// A rule pack whose direct entries and rule-set values try to add a field,
// cut a rule, make a map or carry what YAML cannot, beside plain ones.
inline constexpr const char* kHostileRulePackJson = R"({
  "direct": ["domain:x: y", "domain:a #c", "domain-suffix:com,REJECT", "domain:ok.example",
             "domain-suffix:рф", "ip-cidr:192.0.2.0/24", "ip-cidr:2001:DB8::/32",
             "ip-cidr:198.51.100.7", "ip-cidr:10.0.0.0/33", "ip-cidr:010.0.0.0/8",
             "ip-cidr:10.0.0.0/8,REJECT", "ip-cidr:fe80::1%eth0/64", "ruleset:s"],
  "rule_sets": [{"tag": "s", "rules": [
    {"domain": [" Example.COM", "a: b", "b #c", "c,REJECT", "[x]", "{y}", "пример.рф",
                "tab\there", "sp ace.example", "*.wild.example", "c\u0080d", "e\uffff"],
     "domain_suffix": ["under_score.example", "", " ", "q\"uote"],
     "ip_cidr": ["203.0.113.0/24 ", "::ffff:192.0.2.1/128", "1.2.3.4/8/8", "::/0"]}]}]
})";

// Process names of the same kind, each routed through the VPN.
inline std::vector<AppRouteItem> hostile_routes() {
  return {{"ok.exe", "vpn"},   {"my app.exe", "vpn"}, {"a,b.exe", "vpn"},  {"a#b.exe", "vpn"},
          {"c: d.exe", "vpn"}, {"e:f.exe", "vpn"},    {"\u00a0x.exe", "vpn"}, {"g\u0085.exe", "vpn"}};
}

using JsonRender = Result<std::string> (*)(const VlessProfile&);

// The tree of a rendered JSON configuration; a failure is reported.
inline Json rendered_tree(JsonRender render, const VlessProfile& profile) {
  Result<std::string> text = render(profile);
  EXPECT_TRUE(text.ok()) << text.error();
  if (!text) return nullptr;
  Result<Json> tree = parse_json(*text);
  EXPECT_TRUE(tree.ok()) << tree.error();
  return tree.ok() ? *tree : nullptr;
}

// Every hostile profile gives a tree with exactly the key paths of a plain one.
inline void expect_hostile_texts_keep_the_shape(JsonRender render) {
  const Json plain = rendered_tree(render, full_profile()).flatten();
  for (const auto& [name, profile] : hostile_profiles()) {
    const Json flat = rendered_tree(render, profile).flatten();
    EXPECT_EQ(flat.size(), plain.size()) << name;
    for (auto it = plain.begin(); it != plain.end(); ++it) {
      EXPECT_TRUE(flat.contains(it.key())) << name << " lost " << it.key();
    }
  }
}

}  // namespace velmora::testing
