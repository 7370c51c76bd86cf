/*
 * Pins down the JSON form of a rule pack: what the reader accepts, the messages it refuses with,
 * the exact text the writer gives, and the content of the default pack. Tables of texts drive the
 * reader in both directions, and the writer is compared character by character, because its output
 * is what lands on disk. The tests of the default pack tie its values to the maker constants and
 * to the compiled direct rules, so a change to the pack, the constants or the compiler shows up
 * here.
 */
#include "native/subscription/rule_pack.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/common/maker.h"
#include "native/subscription/direct_rules.h"

namespace velmora {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ASSERT cannot be used in a function that returns a value, so a failed read is recorded with its
// text and message, and an empty pack is returned to let the caller go on.
RulePack read_ok(std::string_view text) {
  Result<RulePack> pack = deserialize_rule_pack(text);
  EXPECT_TRUE(pack.ok()) << text << " => " << pack.error();
  return pack.ok() ? *pack : RulePack{};
}

// Nested arrays inside one rule: `levels` arrays and objects in all.
std::string pack_with_nesting(int levels) {
  // The pack object, rule_sets and the set object are three levels; the
  // rules array opens the rest.
  const int inner = levels - 3;
  // For 127 levels this writes 124 opening and 124 closing brackets, the deepest pack still
  // accepted; 128 gives 125 and is refused. Fewer than 3 levels would make the count negative.
  return R"({"rule_sets":[{"rules":)" + std::string(inner, '[') + std::string(inner, ']') + "}]}";
}

TEST(RulePackTest, ReadsEveryFormOfTheRecords) {
  // Expected from both spellings below, the object with named keys and the array that gives type,
  // url and ip by position.
  DnsEndpoint doh{.type = "doh", .url = "https://1.1.1.1/dns-query", .ip = "1.1.1.1"};
  struct Case {
    std::string text;
    RulePack expected;
  };
  // A record may be an object or an array in field order, and an array may stop early where the
  // remaining fields have defaults. Number versions become text in a normal form, so 1e3 gives
  // "1000.0" while 1e16 stays "1e16". A host listed twice keeps its last address, unlike a
  // repeated record field, which is refused.
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {" \t\r\n{}\n ", {}},
      {R"(["only-id"])", {.id = "only-id"}},
      {R"([null, "name"])", {.name = "name"}},
      {R"({"id": null, "version": 3})", {.version = "3"}},
      {R"({"version": 2.5})", {.version = "2.5"}},
      {R"({"version": -2})", {.version = "-2"}},
      {R"({"version": 1e3})", {.version = "1000.0"}},
      {R"({"version": 1e16})", {.version = "1e16"}},
      {R"({"version": "2026-01-01"})", {.version = "2026-01-01"}},
      // Unknown keys, letter case included, are skipped with their values.
      {R"({"Version": "9", "DNS": null, "extra": [1, {"a": [true]}]})", {}},
      {R"({"direct": [" Domain : X.ru ", "ip-cidr:1.2.3.4/32"]})",
       {.direct = {" Domain : X.ru ", "ip-cidr:1.2.3.4/32"}}},
      {R"({"dns": {"remote_dns": {"type": "doh", "url": "https://1.1.1.1/dns-query", "ip": "1.1.1.1"}}})",
       {.dns = {.remote_dns = doh}}},
      {R"({"dns": {"local_dns": ["doh", "https://1.1.1.1/dns-query", "1.1.1.1"]}})",
       {.dns = {.local_dns = doh}}},
      {R"({"dns": {"local_dns": ["doh", null, null]}})", {.dns = {.local_dns = DnsEndpoint{"doh"}}}},
      {R"({"dns": {"remote_dns": {"type": "doh"}, "fake_dns": false, "strategy": "IPIfNonMatch"}})",
       {.dns = {.strategy = "IPIfNonMatch", .fake_dns = false, .remote_dns = DnsEndpoint{"doh"}}}},
      {R"({"dns": {"hosts": {"a.example": "203.0.113.1", "a.example": "203.0.113.2"}}})",
       {.dns = {.hosts = {{"a.example", "203.0.113.2"}}}}},
      {R"({"rule_sets": [{"tag": "x", "rules": [1, "t", null, {"domain": ["a.ru"]}]}]})",
       {.rule_sets = {{"x", {Json(1), Json("t"), Json(nullptr), Json{{"domain", {"a.ru"}}}}}}}},
      {R"({"rule_sets": [["x"], {"tag": "x"}]})", {.rule_sets = {{"x", {}}, {"x", {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_ok(c.text), c.expected);
  }
}

TEST(RulePackTest, RefusesWithTheReadersMessage) {
  // Null is accepted for optional fields such as id but refused for strings, lists and records. An
  // endpoint given as an array needs exactly three elements: ["doh"] is too short, and a fourth
  // element counts as trailing characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{},", "trailing characters at line 1 column 3"},
      {R"({"direct": ["a",]})", "line 1"},
      {"null", "invalid type: null, expected struct RulePack"},
      {R"({"dns": null})", "invalid type: null, expected struct RulePackDns"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"direct": null})", "invalid type: null"},
      {R"({"rule_sets": [{"rules": null}]})", "invalid type: null"},
      {R"({"rule_sets": ["ru-sites"]})", "expected struct InlineRuleSet"},
      {R"({"version": null})", "expected string or number at line 1 column 13"},
      {R"({"version": true})", "expected string or number"},
      {R"({"version": [1]})", "expected string or number"},
      {R"({"version": {"a": 1}})", "expected string or number"},
      {R"({"version": "1", "version": "2"})", "duplicate field `version`"},
      {R"({"dns": {"hosts": {}, "hosts": {}}})", "duplicate field `hosts`"},
      {R"({"dns": {"remote_dns": {"url": "https://1.1.1.1/dns-query"}}})", "missing field `type`"},
      {R"({"dns": {"remote_dns": ["doh"]}})",
       "invalid length 1, expected struct DnsEndpoint with 3 elements"},
      {R"({"dns": {"remote_dns": ["doh", null, null, null]}})", "trailing characters"},
      {R"([null, "", "", [], [], {}, 7])", "trailing characters"},
      {R"({"dns": {"fake_dns": "false"}})", "expected a boolean"},
      {R"({"dns": {"hosts": {"a": 1}}})", "expected a string"},
      {R"({"direct": [1]})", "expected a string"},
      {pack_with_nesting(128), "recursion limit exceeded"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    Result<RulePack> pack = deserialize_rule_pack(text);
    ASSERT_FALSE(pack.ok());
    // Only a part of the message is compared, so a row may leave out the position; the two checks
    // after it still demand that a line and a column are named.
    EXPECT_THAT(pack.error(), HasSubstr(message));
    EXPECT_THAT(pack.error(), HasSubstr(" at line "));
    EXPECT_THAT(pack.error(), HasSubstr(" column "));
  }
  // The accepted neighbour of the refused 128 levels, which fixes the limit from both sides.
  EXPECT_TRUE(deserialize_rule_pack(pack_with_nesting(127)).ok());
}

TEST(RulePackTest, WritesEveryMemberInOrder) {
  // Unset optional fields are written as null and empty lists and maps as [] and {}, so the set of
  // keys does not depend on the values. The expected text ends at the brace, without a final line
  // end.
  EXPECT_EQ(*serialize_rule_pack(RulePack{}),
            "{\n"
            "  \"id\": null,\n"
            "  \"name\": \"\",\n"
            "  \"version\": \"\",\n"
            "  \"direct\": [],\n"
            "  \"rule_sets\": [],\n"
            "  \"dns\": {\n"
            "    \"strategy\": null,\n"
            "    \"fake_dns\": null,\n"
            "    \"remote_dns\": null,\n"
            "    \"local_dns\": null,\n"
            "    \"hosts\": {}\n"
            "  }\n"
            "}");

  // Rules come back with their keys in byte order; the number version is
  // written as a string; escapes only where JSON needs them.
  const RulePack pack = read_ok(
      R"({"version": 3, "name": "Пак \"1\"/\u0001", "dns": {"local_dns": {"type": "doh"}},)"
      R"( "rule_sets": [{"tag": "t", "rules": [{"domain": ["a"], "b": 1.50, "a": 1e2}]}]})");
  // Numbers are written anew, not copied: 1.50 becomes 1.5 and 1e2 becomes 100.0. The rule's keys,
  // given as domain, b, a, come out as a, b, domain, while the record fields keep their fixed
  // order.
  EXPECT_EQ(*serialize_rule_pack(pack),
            "{\n"
            "  \"id\": null,\n"
            "  \"name\": \"Пак \\\"1\\\"/\\u0001\",\n"
            "  \"version\": \"3\",\n"
            "  \"direct\": [],\n"
            "  \"rule_sets\": [\n"
            "    {\n"
            "      \"tag\": \"t\",\n"
            "      \"rules\": [\n"
            "        {\n"
            "          \"a\": 100.0,\n"
            "          \"b\": 1.5,\n"
            "          \"domain\": [\n"
            "            \"a\"\n"
            "          ]\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"dns\": {\n"
            "    \"strategy\": null,\n"
            "    \"fake_dns\": null,\n"
            "    \"remote_dns\": null,\n"
            "    \"local_dns\": {\n"
            "      \"type\": \"doh\",\n"
            "      \"url\": null,\n"
            "      \"ip\": null\n"
            "    },\n"
            "    \"hosts\": {}\n"
            "  }\n"
            "}");
}

TEST(RulePackTest, WrittenPackReadsBackToTheSameValues) {
  const RulePack pack = read_ok(DEFAULT_RULE_PACK_JSON);
  Result<std::string> text = serialize_rule_pack(pack);
  ASSERT_TRUE(text.ok());
  // The default text uses CR LF, so this shows that line ends come from the writer and not from
  // the source.
  EXPECT_EQ(text->find('\r'), std::string::npos);
  EXPECT_EQ(read_ok(*text), pack);
}

TEST(RulePackTest, DefaultPackHasItsShippedShape) {
  const std::string& text = DEFAULT_RULE_PACK_JSON;
  // The size and the two counts belong together: the same text with bare LF line ends would be 101
  // bytes shorter, 2076, and have no CR at all.
  EXPECT_EQ(text.size(), 2177u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 101);  // 102 lines
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 101);
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  EXPECT_EQ(text.find("\r\r"), std::string::npos);
  EXPECT_THAT(text, StartsWith("{\r\n  \"id\": \"velmora-geo\",\r\n"));
  EXPECT_THAT(text, EndsWith("\r\n  }\r\n}"));

  const RulePack pack = read_ok(text);
  EXPECT_EQ(pack.id, "velmora-geo");
  EXPECT_EQ(pack.name, "VelmoraGEO");
  EXPECT_EQ(pack.version, "2026-06-22-ru-3");
  const std::string server(maker::SERVICE_SERVER_ADDRESS);
  // The address stands in the pack at least nine times, once as a CIDR and once for each of the
  // eight hosts, so its length feeds into the total of 2177 bytes.
  EXPECT_EQ(server.size(), 13u);
  const std::string news(maker::NEWS_SITE_DOMAIN);
  // The list is compared in order, since the reader keeps entries as written and leaves sorting to
  // the compile step.
  EXPECT_EQ(pack.direct, (std::vector<std::string>{
                             "ruleset:ru-sites", "ruleset:velmora-sites", "ruleset:ru-major-services",
                             "domain:" + news, "domain:www." + news, "domain-suffix:" + news,
                             "ip-cidr:" + server + "/32"}));
  // Must stop the test on a mismatch, because the loop below indexes three sets without looking at
  // the size again.
  ASSERT_EQ(pack.rule_sets.size(), 3u);
  // The inner pairs follow the order of the rules in each set, so velmora-sites, with its exact
  // domains first, is listed the other way round from the other two.
  const std::pair<std::string, std::vector<std::pair<std::string, std::size_t>>> sets[] = {
      {"ru-sites", {{"domain_suffix", 3}, {"domain", 4}}},
      {"ru-major-services", {{"domain_suffix", 5}, {"domain", 4}}},
      {"velmora-sites", {{"domain", 4}, {"domain_suffix", 3}}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pack.rule_sets[i].tag, sets[i].first);
    ASSERT_EQ(pack.rule_sets[i].rules.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
      const Json& rule = pack.rule_sets[i].rules[r];
      const auto& [key, count] = sets[i].second[r];
      // Each rule holds a single key, so finding the expected one also rules out any other
      // condition in the same rule.
      ASSERT_EQ(rule.size(), 1u);
      EXPECT_EQ(rule.at(key).size(), count) << sets[i].first << " " << key;
    }
  }
  // xn--p1ai is the ASCII form of the рф zone; the list holds that form, not the Cyrillic one.
  EXPECT_EQ(pack.rule_sets[0].rules[0].at("domain_suffix"), Json({"ru", "su", "xn--p1ai"}));

  EXPECT_EQ(pack.dns.strategy, "IPIfNonMatch");
  EXPECT_EQ(pack.dns.fake_dns, false);
  for (const auto& endpoint : {pack.dns.remote_dns, pack.dns.local_dns}) {
    // An assertion that stops the test is needed here, and again for ip, because the lines after
    // them dereference the optionals.
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->type, "doh");
    ASSERT_TRUE(endpoint->ip.has_value());
    // The URL names its host by the same address as ip, so reaching the resolver needs no name
    // lookup first.
    EXPECT_EQ(endpoint->url, "https://" + *endpoint->ip + "/dns-query");
  }
  EXPECT_NE(pack.dns.remote_dns->ip, pack.dns.local_dns->ip);
  EXPECT_EQ(pack.dns.hosts.size(), 8u);
  for (const auto& [host, address] : pack.dns.hosts) EXPECT_EQ(address, server) << host;
  EXPECT_TRUE(pack.dns.hosts.contains(news));
  EXPECT_TRUE(pack.dns.hosts.contains("www." + news));

  // The seven direct entries are all accounted for: 2 full domains, 1 suffix, 1 CIDR and 3 set
  // tags make 7, with nothing merged or left unsupported.
  const CompiledDirectRules rules = compile_direct_rules(pack);
  EXPECT_EQ(rules.domains_full.size(), 2u);
  EXPECT_EQ(rules.domains_suffix.size(), 1u);
  EXPECT_EQ(rules.domains_keyword.size(), 0u);
  EXPECT_EQ(rules.ip_cidrs.size(), 1u);
  EXPECT_EQ(rules.rule_set_tags.size(), 3u);
  EXPECT_EQ(rules.unsupported.size(), 0u);
}

// The maker's own names live in reserved zones and its address in the
// documentation block; only third-party sites may be real.
TEST(RulePackTest, DefaultPackMakerValuesAreReservedNames) {
  const RulePack pack = read_ok(DEFAULT_RULE_PACK_JSON);
  auto reserved = [](const std::string& name) {
    return name.ends_with(".example") || name.ends_with(".test");
  };
  // Index 2 is velmora-sites, the last set in the order that the shape test above checks;
  // reordering the sets would point this loop at third-party names.
  for (const Json& rule : pack.rule_sets[2].rules) {
    for (const auto& [key, list] : rule.items()) {
      for (const Json& name : list) EXPECT_TRUE(reserved(name.get<std::string>())) << name;
    }
  }
  std::size_t maker_hosts = 0;
  for (const auto& [host, address] : pack.dns.hosts) {
    // The bool adds 1 for a reserved name and 0 otherwise. With eight hosts in the pack, the
    // expected 6 leaves two outside the reserved zones, though their addresses must still lie in
    // the documentation block.
    maker_hosts += reserved(host);
    EXPECT_THAT(address, StartsWith("203.0.113."));
  }
  EXPECT_EQ(maker_hosts, 6u);
}

}  // namespace
}  // namespace velmora
