// The mihomo configuration read back by a YAML parser: hostile profile texts,
// rule pack values and process names keep the file's shape and values.
#include "tests/engines/mihomo_yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/engine/mihomo_config.h"
#include "native/subscription/direct_rules.h"
#include "tests/engines/config_matrix.h"

namespace velmora {
namespace {

std::string render(const VlessProfile& p, const RulePack& pack, bool tun,
                   const std::vector<AppRouteItem>& routes) {
  Result<std::string> text = render_mihomo_config(p, pack, compile_direct_rules(pack), tun, routes);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : "";
}

// The rules after the template's private ranges, as the parser read them.
std::vector<std::string> own_rules(const std::vector<std::string>& rules) {
  return rules.size() > 8 ? std::vector<std::string>(rules.begin() + 8, rules.end())
                          : std::vector<std::string>{};
}

TEST(MihomoYaml, RulePackValuesAreWholeRulesOrLeftOut) {
  const RulePack pack = deserialize_rule_pack(testing::kHostileRulePackJson).value();
  const std::vector<AppRouteItem> routes = testing::hostile_routes();
  const VlessProfile p = testing::full_profile();
  const testing::MihomoRules read = testing::read_mihomo_yaml(render(p, pack, true, routes), p, true);
  EXPECT_EQ(read.faults, std::vector<std::string>{});
  EXPECT_EQ(own_rules(read.rules), (std::vector<std::string>{
                                       "DOMAIN, Example.COM,DIRECT",
                                       "DOMAIN,ok.example,DIRECT",
                                       "DOMAIN,пример.рф,DIRECT",
                                       "DOMAIN-SUFFIX,under_score.example,DIRECT",
                                       "DOMAIN-SUFFIX,xn--p1ai,DIRECT",
                                       "IP-CIDR,192.0.2.0/24,DIRECT,no-resolve",
                                       "IP-CIDR,2001:DB8::/32,DIRECT,no-resolve",
                                       "IP-CIDR,203.0.113.0/24 ,DIRECT,no-resolve",
                                       "IP-CIDR,::/0,DIRECT,no-resolve",
                                       "IP-CIDR,::ffff:192.0.2.1/128,DIRECT,no-resolve",
                                       "PROCESS-NAME,my app.exe,Velmora",
                                       "PROCESS-NAME,ok.exe,Velmora",
                                       "PROCESS-NAME,x.exe,Velmora",
                                       "MATCH,DIRECT",
                                   }));
}

TEST(MihomoYaml, ProfileTextsReadBackExactly) {
  const char* texts[] = {"a: b", "x #y", "0123", "true", "~", "[x]", "{y}", "- z", "&a", "*b",
                         "!t", "%p", "@q", "`r", "'s'", "\"t\"", "u\\v", "1e5", "0x1f",
                         "2026-12-17", "é", "\u00a0lead", "trail\u3000", "\ufeffbom"};
  for (const char* t : texts) {
    VlessProfile p = testing::full_profile();
    p.name = p.uuid = t;
    p.flow = p.sni = p.fingerprint = p.publicKey = p.shortId = t;
    const testing::MihomoRules read = testing::read_mihomo_yaml(render(p, {}, false, {}), p, false);
    EXPECT_EQ(read.faults, std::vector<std::string>{}) << t;
  }
}

TEST(MihomoYaml, Ipv6ServersAreWrittenBareWithIpv6Dialing) {
  struct Case {
    const char* server;
    const char* line;  // the server line as written
  } cases[] = {
      {"[::1]", "    server: \"::1\"\n"},
      {"[2001:db8::7]", "    server: 2001:db8::7\n"},
      {"2001:db8::7", "    server: 2001:db8::7\n"},
      {"[::ffff:192.0.2.1]", "    server: \"::ffff:192.0.2.1\"\n"},
      {"nl1.vel.test", "    server: nl1.vel.test\n"},
      {"203.0.113.7", "    server: 203.0.113.7\n"},
      {"[nl1.vel.test]", "    server: \"[nl1.vel.test]\"\n"},
  };
  for (const Case& c : cases) {
    VlessProfile p = testing::full_profile();
    p.server = c.server;
    p.sni.reset();
    const std::string text = render(p, {}, false, {});
    EXPECT_NE(text.find(c.line), std::string::npos) << c.server << "\n" << text;
    const testing::MihomoRules read = testing::read_mihomo_yaml(text, p, false);
    EXPECT_EQ(read.faults, std::vector<std::string>{}) << c.server;
  }
}

}  // namespace
}  // namespace velmora
