#include "native/subscription/direct_rules.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Texts = std::vector<std::string>;

RulePack pack_with(Texts direct, Texts tags = {}) {
  RulePack pack;
  pack.direct = std::move(direct);
  for (std::string& tag : tags) pack.rule_sets.push_back({std::move(tag), {}});
  return pack;
}

TEST(DirectRulesTest, SortsEntriesByKind) {
  struct Case {
    std::string name;
    Texts direct;
    CompiledDirectRules expected;
  };
  const Case cases[] = {
      {"no entries", {}, {}},
      {"domain trimmed, dots trimmed, lower-cased",
       {"  domain :  .WWW.Example.RU.  "},
       {.domains_full = {"www.example.ru"}}},
      {"white space after a dot stays", {"domain:. a.ru"}, {.domains_full = {" a.ru"}}},
      {"only Latin letters are lower-cased", {"domain:ПРИМЕР.РФ"}, {.domains_full = {"ПРИМЕР.РФ"}}},
      {"рф as a suffix becomes punycode, once",
       {"domain-suffix:рф", "domain-suffix:.рф.", "domain-suffix:xn--p1ai", "domain-suffix:РФ",
        "domain-suffix:сайт.рф"},
       {.domains_suffix = {"xn--p1ai", "РФ", "сайт.рф"}}},
      {"only dots: dropped everywhere", {"domain:...", "domain-suffix:."}, {}},
      {"keyword: lower-cased, dots kept", {"domain-keyword:.Goo.Gle."}, {.domains_keyword = {".goo.gle."}}},
      {"ip-cidr split at the first colon, kept as written",
       {"ip-cidr: 2001:DB8::/32 ", "ip-cidr:10.0.0.0/8", "ip-cidr:not a block"},
       {.ip_cidrs = {"10.0.0.0/8", "2001:DB8::/32", "not a block"}}},
      {"sorted by bytes, repeats removed",
       {"domain:b.ru", "domain:A.ru", "domain:a.ru", "domain:B.RU", "domain:z.ru"},
       {.domains_full = {"a.ru", "b.ru", "z.ru"}}},
      {"byte order past the eighth byte, non-ASCII after ASCII",
       {"domain:zz", "domain:\xD0\xB0.ru", "domain:abcdefghz", "domain:abcdefghij", "domain:a",
        "domain:abcdefghi", "domain:ABCDEFGHIJ"},
       {.domains_full = {"a", "abcdefghi", "abcdefghij", "abcdefghz", "zz", "\xD0\xB0.ru"}}},
      {"ruleset and geosite name existing tags",
       {"ruleset:ru", "geosite:ru", "geosite:other", "ruleset:missing", "ruleset:RU"},
       {.rule_set_tags = {"other", "ru"}, .unsupported = {"ruleset:missing", "ruleset:RU"}}},
      {"unknown kinds and empty values, whole and in order",
       {"Domain:a.ru", "ip_cidr:1.2.3.4/32", "domain", "domain: \t", "ip-cidr:", "domain :",
        "do main:a.ru", "Domain:a.ru"},
       {.unsupported = {"Domain:a.ru", "ip_cidr:1.2.3.4/32", "domain", "domain: \t", "ip-cidr:",
                        "domain :", "do main:a.ru", "Domain:a.ru"}}},
      {"Unicode white space is trimmed",
       {"\xC2\xA0" "domain\xE3\x80\x80:\xE2\x80\x83" "a.ru\xC2\x85"},
       {.domains_full = {"a.ru"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compile_direct_rules(pack_with(c.direct, {"ru", "other"})), c.expected);
  }
}

TEST(DirectRulesTest, RuleSetEntriesNeedRuleSets) {
  const CompiledDirectRules rules = compile_direct_rules(pack_with({"ruleset:ru", "geosite:ru"}));
  EXPECT_TRUE(rules.rule_set_tags.empty());
  EXPECT_EQ(rules.unsupported, (Texts{"ruleset:ru", "geosite:ru"}));
}

}  // namespace
}  // namespace velmora
