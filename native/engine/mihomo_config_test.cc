/*
 * Checks the YAML text that render_mihomo_config builds from a server profile, a rule pack, the
 * tun switch and per-application routes. Most tests go through render, which compiles the pack's
 * direct rules before it renders; the tests of refusals call render_mihomo_config themselves so
 * that they can read its error. Whole outputs are compared with golden files, single settings by
 * searching for exact lines, and the rule list by cutting off everything up to the last
 * private-range rule.
 */
#include "native/engine/mihomo_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/common/json.h"
#include "native/subscription/direct_rules.h"
#include "tests/engines/config_matrix.h"
#include "tests/support/golden_file.h"

namespace velmora {
namespace {

using testing::full_profile;
using testing::minimal_profile;

// Unwraps the result without a check, so it is only for literals that parse as a pack.
RulePack pack_of(const char* json) { return deserialize_rule_pack(json).value(); }

// The pack is used twice: as it is, and compiled into direct rules. A refused profile is recorded
// as a test failure and gives an empty text, so callers must pass profiles that are expected to
// render.
std::string render(const VlessProfile& p, const RulePack& pack = {}, bool tun = false,
                   const std::vector<AppRouteItem>& routes = {}) {
  Result<std::string> text = render_mihomo_config(p, pack, compile_direct_rules(pack), tun, routes);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : "";
}

// The lines between the last private-range rule and the end of the file.
std::string rule_tail(const std::string& text) {
  // The anchor has to be in the text, as the result of find is used unchecked. Pack rules, process
  // rules and the closing MATCH line all come after it, so the tail holds just the parts that vary
  // between cases.
  const std::string anchor = "  - IP-CIDR6,fc00::/7,DIRECT,no-resolve\n";
  return text.substr(text.find(anchor) + anchor.size());
}

// A plain substring search. Expected parts therefore carry their indentation and line end, which
// pins a whole line and tells a nested key from a top-level one of the same name.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A pack in the default pack's shape: rule sets, names, a suffix and a block.
constexpr const char* kPack = R"({
  "name": "test", "version": "1",
  "direct": ["ruleset:ru-sites", "ruleset:maker", "domain:news.example", "domain:www.news.example",
             "domain-suffix:news.example", "ip-cidr:203.0.113.118/32"],
  "rule_sets": [
    {"tag": "ru-sites", "rules": [{"domain_suffix": ["ru", "su", "xn--p1ai"]},
                                  {"domain": ["ria.ru", "rbc.ru"]}]},
    {"tag": "maker", "rules": [{"domain": ["velmora.example", "panel.velmora.example"]},
                               {"domain_suffix": ["vel.test"]}]}
  ]
})";

TEST(MihomoConfig, MatchesGoldenFiles) {
  EXPECT_GOLDEN("mihomo/proxy.yaml", render(full_profile(), pack_of(kPack)));
  // The routes mix both spellings of the vpn mode with a direct one, so the golden file also fixes
  // how modes are matched and what a direct route leaves behind.
  EXPECT_GOLDEN("mihomo/tun-routes.yaml",
                render(minimal_profile(), pack_of(kPack), true,
                       {{"Telegram.exe", "vpn"}, {"chrome.exe", "VPN"}, {"game.exe", "direct"}}));
  VlessProfile direct = minimal_profile();
  direct.name = "DIRECT";
  EXPECT_GOLDEN("mihomo/server-named-direct.yaml", render(direct));
}

// A server named like one of the engine's own outbounds or like the group is
// written, in the proxy and in the group, with a suffix; every other name as
// it is, and nothing else in the file changes.
TEST(MihomoConfig, ServerNamesTheEngineKeepsGetASuffix) {
  // The baseline for every comparison below. Expected texts are made from it by swapping the name
  // alone, so a change anywhere else in the output fails the test.
  const std::string plain = render(full_profile());
  auto named = [](const std::string& name) {
    VlessProfile p = full_profile();
    p.name = name;
    return p;
  };
  auto with_name = [&plain](const std::string& written) {
    std::string text = plain;
    // Searches from the start again after each replacement, which covers both the proxy entry and
    // the group entry. It ends because no written name contains the original quoted name; one that
    // did would be found again forever.
    for (size_t at; (at = text.find("\"Нидерланды 1\"")) != std::string::npos;) {
      text.replace(at, std::string("\"Нидерланды 1\"").size(), "\"" + written + "\"");
    }
    return text;
  };
  for (const std::string& name : testing::taken_server_names()) {
    EXPECT_EQ(render(named(name)), with_name(name + " (server)")) << name;
    EXPECT_EQ(mihomo_proxy_name(name), name + " (server)");
  }
  // Close to a reserved name but not equal to one: these must pass through unchanged, or the
  // suffix would be applied too widely.
  for (const std::string& name : testing::near_taken_server_names()) {
    EXPECT_EQ(render(named(name)), with_name(name)) << name;
    EXPECT_EQ(mihomo_proxy_name(name), name);
  }
}

TEST(MihomoConfig, ModesDecideTheTunBlockAndTheFinalTarget) {
  // Starts at the top-level ipv6 line and ends at the dns key, so a match proves the block's place
  // between them as well as its content.
  const std::string tun_block =
      "ipv6: false\n\ntun:\n  enable: true\n  stack: system\n  device: Velmora\n"
      "  auto-route: true\n  auto-detect-interface: true\n  strict-route: true\n"
      "  dns-hijack:\n    - any:53\n\ndns:\n";
  // In "tun with routes", " Chrome.EXE " and "chrome.exe" both reduce to chrome.exe and give one
  // rule, the blank name is dropped and the direct route writes nothing. One vpn route is left, so
  // the rest goes to DIRECT. When no usable vpn route is left, as with a blank name or the mode
  // "vpn2", MATCH stays on Velmora and all remaining traffic takes the tunnel.
  struct Case {
    const char* what;
    bool tun;
    std::vector<AppRouteItem> routes;
    std::string tail;
  } cases[] = {
      {"proxy ignores routes", false, {{"chrome.exe", "vpn"}}, "  - MATCH,Velmora\n"},
      {"tun without routes", true, {}, "  - MATCH,Velmora\n"},
      {"tun with routes",
       true,
       {{" Chrome.EXE ", "VPN"}, {"chrome.exe", "vpn"}, {"   ", "vpn"}, {"Game.exe", "direct"}},
       "  - PROCESS-NAME,chrome.exe,Velmora\n  - MATCH,DIRECT\n"},
      {"only a blank vpn route", true, {{" \t", "vpn"}}, "  - MATCH,Velmora\n"},
      {"mode trimmed, any case", true, {{"a.exe", " Vpn "}},
       "  - PROCESS-NAME,a.exe,Velmora\n  - MATCH,DIRECT\n"},
      {"near misses of vpn", true, {{"a.exe", "vpn2"}, {"b.exe", "v p n"}}, "  - MATCH,Velmora\n"},
      {"unicode lower case, sorted", true, {{"ZOOM.exe", "vpn"}, {"ÉDITEUR.EXE", "vpn"}},
       "  - PROCESS-NAME,zoom.exe,Velmora\n  - PROCESS-NAME,éditeur.exe,Velmora\n"
       "  - MATCH,DIRECT\n"},
      {"control character in a process name", true, {{"a\nb.exe", "vpn"}},
       "  - MATCH,Velmora\n"},
      {"process names that would add a field, a comment or a key", true,
       {{"a,b.exe", "vpn"}, {"a #b.exe", "vpn"}, {"c: d.exe", "vpn"}, {"e\u0090.exe", "vpn"}},
       "  - MATCH,Velmora\n"},
  };
  for (const Case& c : cases) {
    const std::string text = render(full_profile(), {}, c.tun, c.routes);
    // The two layouts exclude each other: with tun the block stands between ipv6 and dns, without
    // it the dns key follows ipv6 directly with no blank line.
    EXPECT_EQ(has(text, tun_block), c.tun) << c.what;
    EXPECT_EQ(has(text, "ipv6: false\ndns:\n"), !c.tun) << c.what;
    EXPECT_EQ(rule_tail(text), c.tail) << c.what;
  }
}

TEST(MihomoConfig, ProfileSlotsAndTheirDefaults) {
  // Absent fields: the server's own address fills servername, flow and fingerprint get fixed
  // defaults, and the two Reality values are written as empty slots instead of being left out.
  VlessProfile bare = minimal_profile();
  bare.publicKey.reset();
  const std::string defaults = render(bare);
  EXPECT_TRUE(has(defaults, "    servername: fi1.vel.test\n"));
  EXPECT_TRUE(has(defaults, "    flow: xtls-rprx-vision\n"));
  EXPECT_TRUE(has(defaults, "    client-fingerprint: chrome\n"));
  EXPECT_TRUE(has(defaults, "      public-key: \n      short-id: \n"));
  EXPECT_TRUE(has(defaults, "    port: 443\n"));

  // An empty string counts as a value. Flow and servername stay empty here, where an absent field
  // would have taken its default.
  VlessProfile empties = full_profile();
  empties.flow = "";
  empties.sni = "";
  const std::string text = render(empties);
  EXPECT_TRUE(has(text, "    flow: \n"));
  EXPECT_TRUE(has(text, "    servername: \n"));

  // The name a"b\c must come out as a\"b\\c in both the proxy and the group. The group refers to
  // the proxy by name, so the two spellings have to agree.
  VlessProfile named = full_profile();
  named.name = "a\"b\\c";
  named.uuid = "u\"v\\w";
  const std::string escaped = render(named);
  EXPECT_TRUE(has(escaped, "  - name: \"a\\\"b\\\\c\"\n"));
  EXPECT_TRUE(has(escaped, "      - \"a\\\"b\\\\c\"\n"));
  EXPECT_TRUE(has(escaped, "    uuid: \"u\\\"v\\\\w\"\n"));

  // A short id of digits needs its quotes: a YAML reader could take a bare 0123 for a number and
  // lose the leading zero.
  VlessProfile digits = full_profile();
  digits.shortId = "0123";
  EXPECT_TRUE(has(render(digits), "      short-id: \"0123\"\n"));
  EXPECT_TRUE(has(render(full_profile()), "  - name: \"Нидерланды 1\"\n"));
}

TEST(MihomoConfig, RefusesProfileTextsThatCouldBreakALine) {
  // Line ends, and what YAML cannot carry at all: C0 and C1 controls, U+FFFE,
  // U+FFFF and bytes that are not UTF-8.
  const std::string breakers[] = {"\n",     "\r",     "\t",     std::string(1, '\0'), "\x1f",
                                  "\x7f",    "\u0085", "\u2028", "\u2029", "\u0080",
                                  "\u009f",  "\uFFFE", "\uFFFF", "\xff",   "\xc3("};
  // The name is also the field name expected in the error message. The setters capture nothing, so
  // they convert to plain function pointers.
  struct Field {
    const char* name;
    void (*set)(VlessProfile&, const std::string&);
  } fields[] = {
      {"name", [](VlessProfile& p, const std::string& v) { p.name = v; }},
      {"server", [](VlessProfile& p, const std::string& v) { p.server = v; }},
      {"uuid", [](VlessProfile& p, const std::string& v) { p.uuid = v; }},
      {"sni", [](VlessProfile& p, const std::string& v) { p.sni = v; }},
      {"flow", [](VlessProfile& p, const std::string& v) { p.flow = v; }},
      {"fingerprint", [](VlessProfile& p, const std::string& v) { p.fingerprint = v; }},
      {"publicKey", [](VlessProfile& p, const std::string& v) { p.publicKey = v; }},
      {"shortId", [](VlessProfile& p, const std::string& v) { p.shortId = v; }},
  };
  for (const Field& f : fields) {
    for (const std::string& b : breakers) {
      VlessProfile p = full_profile();
      // With "\n" as the breaker the value becomes two lines, and the second, "mode: global",
      // would read as a setting of its own if it were written out unchecked.
      f.set(p, "x" + b + "mode: global");
      Result<std::string> text = render_mihomo_config(p, {}, {}, false, {});
      // Stops the test here, because the next check reads the error, which exists only for a
      // failed result.
      ASSERT_FALSE(text.ok()) << f.name;
      EXPECT_EQ(text.error(),
                std::string("Недопустимый управляющий символ в поле ") + f.name +
                    " профиля сервера");
    }
  }
  // Without an sni the server also fills the servername slot. The error must still name server,
  // the field the text came from.
  VlessProfile no_sni = full_profile();
  no_sni.sni.reset();
  no_sni.server = "a\nb";
  EXPECT_EQ(render_mihomo_config(no_sni, {}, {}, false, {}).error(),
            "Недопустимый управляющий символ в поле server профиля сервера");
  // Wide and no-break spaces and accented letters are not controls or line ends, so the check must
  // let them through.
  VlessProfile fine = full_profile();
  fine.name = "\u00a0wide\u3000name é";
  EXPECT_TRUE(render_mihomo_config(fine, {}, {}, false, {}).ok());
}

// The address loses its brackets, [2001:db8::7] becoming 2001:db8::7, both as the server and as
// the servername that falls back to it. The unindented ipv6 key switches to true while the
// indented one under dns stays false.
TEST(MihomoConfig, Ipv6ServerTurnsIpv6DialingOnAndKeepsDnsOnIpv4) {
  VlessProfile v6 = full_profile();
  v6.server = "[2001:db8::7]";
  v6.sni.reset();
  const std::string text = render(v6);
  EXPECT_TRUE(has(text, "log-level: info\nipv6: true\ndns:\n")) << text;
  EXPECT_TRUE(has(text, "  ipv6: false\n"));
  EXPECT_TRUE(has(text, "    server: 2001:db8::7\n"));
  EXPECT_TRUE(has(text, "    servername: 2001:db8::7\n"));
  EXPECT_TRUE(has(render(full_profile()), "log-level: info\nipv6: false\ndns:\n"));
  // With tun on, an IPv6 server is refused whether its address is bracketed or bare; the same
  // profile renders without tun, as shown above.
  for (const char* server : {"[2001:db8::7]", "[::1]", "::1"}) {
    v6.server = server;
    Result<std::string> tun = render_mihomo_config(v6, {}, {}, true, {});
    ASSERT_FALSE(tun.ok()) << server;
    EXPECT_EQ(tun.error(), MIHOMO_TUN_IPV6_REFUSED);
  }
}

TEST(MihomoConfig, DirectRulesFromThePackAndItsRuleSets) {
  struct Case {
    const char* what;
    const char* pack;
    std::string lines;
  } cases[] = {
      {"no direct entries", "{}", ""},
      {"sorted by whole line",
       R"({"direct":["ip-cidr:10.1.0.0/16","domain-suffix:a.example","domain:b.example"]})",
       "  - DOMAIN,b.example,DIRECT\n  - DOMAIN-SUFFIX,a.example,DIRECT\n"
       "  - IP-CIDR,10.1.0.0/16,DIRECT,no-resolve\n"},
      {"a domain from the list and a rule set once",
       R"({"direct":["domain:x.example","ruleset:s"],
           "rule_sets":[{"tag":"s","rules":[
             {"domain":["x.example"],"ip_cidr":["192.0.2.0/24"]}]}]})",
       "  - DOMAIN,x.example,DIRECT\n  - IP-CIDR,192.0.2.0/24,DIRECT,no-resolve\n"},
      {"rule set values are not cleaned",
       R"({"direct":["geosite:s"],
           "rule_sets":[{"tag":"s","rules":[{"domain_suffix":[" Example.COM"]}]}]})",
       "  - DOMAIN-SUFFIX, Example.COM,DIRECT\n"},
      {"odd rule forms are skipped",
       R"({"direct":["ruleset:s"],"rule_sets":[{"tag":"s","rules":[
           {"domain":"single.example"},"text",7,null,{"domain":[1,true,"ok.example",null]},
           {"Domain":["case.example"],"ip_cidr":"198.51.100.0/24"}]}]})",
       "  - DOMAIN,ok.example,DIRECT\n"},
      {"first rule set of a tag only",
       R"({"direct":["ruleset:s"],"rule_sets":[{"tag":"s","rules":[{"domain":["first.example"]}]},
           {"tag":"s","rules":[{"domain":["second.example"]}]}]})",
       "  - DOMAIN,first.example,DIRECT\n"},
      {"keywords and unsupported entries give nothing",
       R"({"direct":["domain-keyword:tube","port:443","ruleset:missing"]})", ""},
      {"values that could break a line are skipped",
       R"({"direct":["domain:ok.example","ip-cidr:10.0.0.0/8\u2028mode: global","ruleset:s"],
           "rule_sets":[{"tag":"s","rules":[{"domain":["a\nb.example","c\u0085d","e\u007ff"]}]}]})",
       "  - DOMAIN,ok.example,DIRECT\n"},
      {"values that are not plain domains or blocks are skipped",
       R"({"direct":["domain:x: y","domain:a #c","domain-suffix:com,REJECT","ip-cidr:192.0.2.1",
                     "ip-cidr:10.0.0.0/33","ip-cidr:10.0.0.0/8,REJECT","ruleset:s"],
           "rule_sets":[{"tag":"s","rules":[{"domain":["a: b","c\u0080d","e\ufffff"],
                                              "ip_cidr":["2001:db8::/129","::1/128"]}]}]})",
       "  - IP-CIDR,::1/128,DIRECT,no-resolve\n"},
  };
  for (const Case& c : cases) {
    // Compares the entire tail, so an extra, repeated or misplaced rule fails as surely as a lost
    // one.
    EXPECT_EQ(rule_tail(render(full_profile(), pack_of(c.pack))), c.lines + "  - MATCH,Velmora\n")
        << c.what;
  }
}

}  // namespace
}  // namespace velmora
