/*
 * Feeds whole bodies to parse_subscription_body and compares the resulting profiles field by
 * field, or the error text. Small builders assemble links, JSON servers and expected profiles, and
 * two tables hold the accepted and the refused bodies. Separate tests cover what a table row does
 * not show: ids across several links, and the rule pack's effect on disk. Those with a pack point
 * LOCALAPPDATA into a temporary folder before parsing.
 */
#include "native/subscription/subscription_parser.h"

#include <gtest/gtest.h>

#include "native/common/base64.h"
#include "native/common/maker.h"
#include "native/platform/files.h"
#include "native/subscription/rule_pack_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

constexpr const char* kUuid = "0b6f3c4e-8d1a-4c55-9a7e-1f2d3c4b5a69";
// The ping text expected when the guess has no figure for the host; the known German node has "57
// ms" instead.
const std::string kDash = "\u2014";

std::string link(const std::string& rest) { return std::string("vless://") + kUuid + "@" + rest; }

// One JSON server object with the three required keys plus `extra` members.
std::string json_server(const std::string& name, const std::string& extra = "") {
  return R"({"name":")" + name + R"(","server":"10.0.0.1","uuid":")" + kUuid + "\"" + extra + "}";
}
std::string payload(const std::string& servers, const std::string& extra = "") {
  return R"({"servers":[)" + servers + "]" + extra + "}";
}

struct Accept {
  const char* label;
  std::string body;
  std::vector<VlessProfile> want;
};

// Leaves the optional fields absent and sets security to "reality", which is what a link without a
// query gives; other values are added through with().
VlessProfile profile(std::string id, std::string name, std::string flag, std::string ping, std::string server,
                     std::uint16_t port, std::string security = "reality") {
  VlessProfile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.flag = std::move(flag);
  p.ping = std::move(ping);
  p.server = std::move(server);
  p.serverPort = port;
  p.uuid = kUuid;
  p.security = std::move(security);
  return p;
}

template <typename F>
VlessProfile with(VlessProfile p, F f) {
  f(p);
  return p;
}

std::vector<Accept> accept_cases() {
  const std::string lines = link("a.example.org:8443?security=tls&sni=a.example.org#Alpha") + "\n" +
                            link("b.example.org#Beta") + "\n";
  // Alpha writes its port and security, beta neither, so beta shows the defaults 443 and
  // "reality". The 0 and 1 in the ids are line positions counted from zero.
  const VlessProfile alpha = with(profile("alpha-0", "Alpha", "SV", kDash, "a.example.org", 8443, "tls"),
                                  [](VlessProfile& p) { p.sni = "a.example.org"; });
  const VlessProfile beta = profile("beta-1", "Beta", "SV", kDash, "b.example.org", 443);
  // A generated id ends in the position, skipped lines counted: a comment and a blank line before
  // the link give "n-2", and the junk base64 line shifts alpha and beta by one. In the JSON row,
  // server B shows that given values win even when empty or zero (flag "", port 0) while its blank
  // id is replaced; server C shows null treated as absent, with port 8443 filled in. The array row
  // lists a server's 13 values in field order, null where there is none.
  return {
      {"bare link", link("host.example.org"), {profile("host-example-org-0", "host.example.org", "SV", kDash, "host.example.org", 443)}},
      {"all query keys",
       link("h.example.org:2053?flow=xtls-rprx-vision&fp=chrome&pbk=PUB&sid=ab12&sni=s1&sni=s2&type=tcp#Node"),
       {with(profile("node-0", "Node", "DE", kDash, "h.example.org", 2053), [](VlessProfile& p) {
         p.flow = "xtls-rprx-vision";
         p.fingerprint = "chrome";
         p.publicKey = "PUB";
         p.shortId = "ab12";
         // The link has sni=s1 and then sni=s2; the later one wins. Its type=tcp has no field in
         // the profile and is ignored.
         p.sni = "s2";
       })}},
      {"empty values stay present",
       link("h.example.org?security=&flow=&sni=#N"),
       {with(profile("n-0", "N", "SV", kDash, "h.example.org", 443, ""), [](VlessProfile& p) {
         // A key with nothing after "=" gives a present but empty text, which does not compare
         // equal to an absent one.
         p.flow = "";
         p.sni = "";
       })}},
      {"port 443 written", link("h.example.org:443#N"), {profile("n-0", "N", "SV", kDash, "h.example.org", 443)}},
      {"fragment %20", link("h.example.org#Two%20Words"), {profile("two-words-0", "Two Words", "SV", kDash, "h.example.org", 443)}},
      {"fragment raw Cyrillic", link("h.example.org#Финляндия"), {profile("server-0", "Финляндия", "FI", kDash, "h.example.org", 443)}},
      {"fragment %FF undecoded", link("h.example.org#%FF"), {profile("ff-0", "%FF", "SV", kDash, "h.example.org", 443)}},
      {"empty fragment", link("h.example.org#"), {profile("server-0", "", "SV", kDash, "h.example.org", 443)}},
      {"plus stays in the name", link("h.example.org#a+b"), {profile("a-b-0", "a+b", "SV", kDash, "h.example.org", 443)}},
      {"known node", link(std::string(maker::NODE_GERMANY_HOST) + "#Anything"),
       {profile("germany", "Anything", "DE", "57 ms", std::string(maker::NODE_GERMANY_HOST), 443)}},
      {"bracketed IPv6", link("[2001:db8::1]:8443#V6"), {profile("v6-0", "V6", "SV", kDash, "[2001:db8::1]", 8443)}},
      {"third line", "# comment\n\n" + link("h.example.org#N") + "\n", {profile("n-2", "N", "SV", kDash, "h.example.org", 443)}},
      {"upper-case scheme line skipped",
       "VLESS://" + std::string(kUuid) + "@x.example.org#X\n" + link("h.example.org#N"),
       {profile("n-1", "N", "SV", kDash, "h.example.org", 443)}},
      {"plain text beside base64 is never decoded", base64_encode("junk", Base64Alphabet::kStandard) + "\n" + lines,
       {with(alpha, [](VlessProfile& p) { p.id = "alpha-1"; }), with(beta, [](VlessProfile& p) { p.id = "beta-2"; })}},
      {"base64 with CRLF lines",
       [&] {
         std::string b = base64_encode(lines, Base64Alphabet::kStandard);
         // The encoded text is cut after characters 10 and 30, with CRLF breaks and blanks at the
         // line edges; the pieces must join to the same base64 again.
         return b.substr(0, 10) + "\r\n  " + b.substr(10, 20) + "  \r\n" + b.substr(30) + "\r\n";
       }(),
       {alpha, beta}},
      {"url-safe base64",
       [] {
         // Six "~" hold one aligned group "~~~", which the standard alphabet writes "fn5+".
         const std::string b = base64_encode(link("h.example.org#N~~~~~~"), Base64Alphabet::kUrlSafe);
         // Without a '-' in the sample the standard alphabet could decode it too, and the second
         // attempt would go untested.
         EXPECT_NE(b.find('-'), std::string::npos);
         return b;
       }(),
       {profile("n-0", "N~~~~~~", "SV", kDash, "h.example.org", 443)}},
      {"JSON payload",
       payload(json_server("Frankfurt") + "," +
               json_server("B", R"(,"id":"  ","flag":"","ping":"9 ms","serverPort":0,"security":"tls","sni":"")") + "," +
               json_server("C", R"(,"id":" c ","flag":null,"ping":null,"serverPort":null,"unknown":{"x":[1,2]})"),
               R"(,"other":1,"rulePack":null)"),
       {profile("frankfurt-0", "Frankfurt", "SV", kDash, "10.0.0.1", 8443),
        with(profile("b-1", "B", "", "9 ms", "10.0.0.1", 0, "tls"), [](VlessProfile& p) { p.sni = ""; }),
        profile(" c ", "C", "SV", kDash, "10.0.0.1", 8443)}},
      {"JSON uuid with spaces kept",
       payload(R"({"name":"U","server":"s.example.org","uuid":" u-1 "})"),
       {with(profile("u-0", "U", "SV", kDash, "s.example.org", 8443), [](VlessProfile& p) { p.uuid = " u-1 "; })}},
      {"JSON array forms",
       R"([[[null,"Arr",null,null,"10.0.0.1",1,"u",null,null,null,null,null,null]],null])",
       {with(profile("arr-0", "Arr", "SV", kDash, "10.0.0.1", 1), [](VlessProfile& p) { p.uuid = "u"; })}},
      {"JSON flag guessed from the server", payload(R"({"name":"X","server":"helsinki.example.org","uuid":"u"})"),
       {with(profile("x-0", "X", "FI", kDash, "helsinki.example.org", 8443), [](VlessProfile& p) { p.uuid = "u"; })}},
  };
}

TEST(ParseSubscriptionBody, Accepts) {
  for (const Accept& c : accept_cases()) {
    Result<std::vector<VlessProfile>> got = parse_subscription_body(c.body);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error();
    ASSERT_EQ(got->size(), c.want.size()) << c.label;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const VlessProfile& g = (*got)[i];
      const VlessProfile& w = c.want[i];
      EXPECT_EQ(g.id, w.id) << c.label;
      EXPECT_EQ(g.name, w.name) << c.label;
      EXPECT_EQ(g.flag, w.flag) << c.label;
      EXPECT_EQ(g.ping, w.ping) << c.label;
      EXPECT_EQ(g.server, w.server) << c.label;
      EXPECT_EQ(g.serverPort, w.serverPort) << c.label;
      EXPECT_EQ(g.uuid, w.uuid) << c.label;
      EXPECT_EQ(g.security, w.security) << c.label;
      EXPECT_EQ(g.flow, w.flow) << c.label;
      EXPECT_EQ(g.sni, w.sni) << c.label;
      EXPECT_EQ(g.fingerprint, w.fingerprint) << c.label;
      EXPECT_EQ(g.publicKey, w.publicKey) << c.label;
      EXPECT_EQ(g.shortId, w.shortId) << c.label;
    }
  }
}

struct Reject {
  const char* label;
  std::string body;
  std::string error;  // whole text, or the prefix when it ends with ": "
};

TEST(ParseSubscriptionBody, Rejects) {
  const std::string kBase64 = "Подписка не содержит vless:// и не декодируется как base64";
  const std::string kNoProfile = "В подписке не найдено ни одного VLESS профиля";
  const std::string lines = link("a.example.org#A") + "\n" + link("b.example.org#B");
  // There is padding to strip: a link here is 8 + 36 + 1 + 15 = 60 characters, two with a line
  // feed make 121, and 121 = 3 * 40 + 1 leaves two '=' at the end.
  std::string unpadded = base64_encode(lines, Base64Alphabet::kStandard);
  while (unpadded.ends_with('=')) unpadded.pop_back();
  const Reject cases[] = {
      {"empty", "", kBase64},
      {"blanks", " \r\n\t ", kBase64},
      {"empty servers", payload(""), "В JSON-подписке не найдено ни одного сервера"},
      {"blank uuid fails all",
       payload(json_server("Ok") + R"(,{"name":" Bad ","server":"s","uuid":"   "})"), "Сервер ' Bad ' не содержит UUID"},
      {"ping as number is not a payload", payload(json_server("A", R"(,"ping":5)")), kBase64},
      {"second servers key", R"({"servers":[)" + json_server("A") + R"(],"servers":[]})", kBase64},
      {"port 65536", payload(json_server("A", R"(,"serverPort":65536)")), kBase64},
      {"port -1", payload(json_server("A", R"(,"serverPort":-1)")), kBase64},
      {"port 443.0", payload(json_server("A", R"(,"serverPort":443.0)")), kBase64},
      {"port as text", payload(json_server("A", R"(,"serverPort":"443")")), kBase64},
      {"name missing", payload(R"({"server":"s","uuid":"u"})"), kBase64},
      {"name null", payload(R"({"name":null,"server":"s","uuid":"u"})"), kBase64},
      {"12-value server array", R"({"servers":[[null,"A",null,null,"s",1,"u",null,null,null,null,null]]})", kBase64},
      {"3-value payload array", R"([[],null,null])", kBase64},
      {"text after the payload", payload(json_server("A")) + " x", kBase64},
      {"upper-case scheme only", "VLESS://" + std::string(kUuid) + "@x.example.org#X", kBase64},
      {"vless:// only inside lines", "see vless://x@y\n  and more", kNoProfile},
      {"base64 without padding", unpadded, kBase64},
      {"base64 of non-links", base64_encode("hello", Base64Alphabet::kStandard), kBase64},
      {"base64 with inner blank", base64_encode(lines, Base64Alphabet::kStandard).insert(8, " "), kBase64},
      {"port 70000 after two good links", lines + "\n" + link("c.example.org:70000#C"), "Некорректный VLESS URL: "},
      {"user but empty host", "vless://" + std::string(kUuid) + "@:443#x", "Некорректный VLESS URL: "},
      {"no host and no user", "vless:///path", "В VLESS URL отсутствует host"},
      {"no user", "vless://h.example.org:443#x", "В VLESS URL отсутствует UUID"},
      {"only a password", "vless://:pw@h.example.org", "В VLESS URL отсутствует UUID"},
      {"forbidden host character", link("h<x>.example.org"), "Некорректный VLESS URL: "},
  };
  for (const Reject& c : cases) {
    Result<std::vector<VlessProfile>> got = parse_subscription_body(c.body);
    ASSERT_FALSE(got.ok()) << c.label;
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(got.error().starts_with(c.error)) << c.label << ": " << got.error();
      EXPECT_GT(got.error().size(), c.error.size()) << c.label;
    } else {
      EXPECT_EQ(got.error(), c.error) << c.label;
    }
  }
}

TEST(ParseSubscriptionBody, OrderAndDuplicateIdsKept) {
  const std::string body = link("h.example.org#Same") + "\n" + payload("") + "\n" + link("h.example.org#Same");
  Result<std::vector<VlessProfile>> got = parse_subscription_body(body);
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].id, "same-0");
  EXPECT_EQ((*got)[1].id, "same-2");
  // Both links go to a known host, whose fixed id takes no position; the duplicates are kept
  // rather than merged.
  const std::string known = link(std::string(maker::NODE_AMSTERDAM_HOST) + "#A") + "\n" +
                            link(std::string(maker::NODE_AMSTERDAM_HOST) + "#B");
  got = parse_subscription_body(known);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)[0].id, "amsterdam");
  EXPECT_EQ((*got)[1].id, "amsterdam");
}

TEST(ParseSubscriptionBody, RulePackIsStoredBeforeTheServers) {
  testing::ScopedTempDir dir;
  // The active pack is stored under LOCALAPPDATA, so the test redirects it to a folder of its own.
  testing::ScopedEnv local("LOCALAPPDATA", dir.path().string());
  const std::filesystem::path active = dir.path() / "VelmoraVPN" / std::string(ACTIVE_RULE_PACK_FILE_NAME);
  // The version is a number here and must come out as the text "7"; the member "extra" must be
  // dropped on writing.
  const std::string pack = R"({"id":"p1","name":"Pack","version":7,"direct":[],"extra":true})";

  // The empty server list makes the call fail, yet the pack must be on disk afterwards because it
  // is written first.
  Result<std::vector<VlessProfile>> got = parse_subscription_body(payload("", ",\"rulePack\":" + pack));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "В JSON-подписке не найдено ни одного сервера");
  std::optional<std::string> written = platform::read_file(active).value();
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->find("\"version\": \"7\""), std::string::npos) << *written;
  EXPECT_EQ(written->find("extra"), std::string::npos) << *written;

  // A pack its reader refuses makes the body no payload at all.
  ASSERT_TRUE(platform::write_file(active, "before").ok());
  // The server is good, so only the null version causes the refusal. The body then falls to the
  // text forms, and the file must keep "before".
  got = parse_subscription_body(payload(json_server("A"), R"(,"rulePack":{"version":null})"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Подписка не содержит vless:// и не декодируется как base64");
  EXPECT_EQ(platform::read_file(active).value(), "before");
}

TEST(ParseSubscriptionBody, RulePackThatCannotBeWrittenEndsTheParse) {
  testing::ScopedTempDir dir;
  // A regular file in the place of the data folder makes creating the app dir fail.
  ASSERT_TRUE(platform::write_file(dir.path() / "file", "not a folder").ok());
  testing::ScopedEnv local("LOCALAPPDATA", (dir.path() / "file").string());
  Result<std::vector<VlessProfile>> got =
      parse_subscription_body(payload(json_server("A"), R"(,"rulePack":{"id":"p"})"));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().starts_with("Не удалось создать app dir: ")) << got.error();
}

}  // namespace
}  // namespace velmora
