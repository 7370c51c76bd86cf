/*
 * Runs the request against a scripted service from the fixture and checks both ends: what was sent
 * (Host header, path, header order) and what came back (value or error text). A test scripts a
 * route, calls fetch_subscription_overview, then reads the recorded requests. Tables that need a
 * fresh record per case restart the fixture inside their loop, while the refusal table runs on one
 * service because nothing may reach it.
 */
#include "native/subscription/subscription_overview.h"

#include <gtest/gtest.h>

#include "native/platform/files.h"
#include "native/subscription/service_http.h"
#include "tests/support/maker_service.h"
#include "tests/support/token_links.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;

const std::string kPath = "/api/desktop/subscription-overview/";

TEST(OverviewApiHost, Table) {
  // Three outcomes are covered: a fixed pair, a rewritten "sub" host of the zone, and no value.
  // The prefix is purely textual, so "subway.vel.test" becomes "botway.vel.test", while
  // "sub.vel.test." misses the suffix through its final dot.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"sub.velmora.example", "api.velmora.example"},
      {"sub.velmora-app.example", "api.velmora-app.example"},
      {"sub.vel.test", "bot.vel.test"},
      {"sub2.vel.test", "bot2.vel.test"},
      {"bot.vel.test", "bot.vel.test"},
      {"sub7.vel.test", "bot7.vel.test"},
      {"subway.vel.test", "botway.vel.test"},
      {"api.velmora.example", std::nullopt},
      {"sub.other.example", std::nullopt},
      {"xsub.vel.test", std::nullopt},
      {"sub.vel.test.", std::nullopt},
  };
  for (const auto& [host, api] : cases) EXPECT_EQ(overview_api_host(host), api) << host;
}

class OverviewTest : public testing::MakerServiceFixture {
 protected:
  // value() takes the read itself as successful; a file that does not exist shows as an empty
  // optional inside it.
  bool hwid_exists() { return platform::read_file(dir() / "roaming" / "Velmora" / "hwid.txt").value().has_value(); }
};

TEST_F(OverviewTest, ReturnsTheServicesValue) {
  // The key "a" comes twice and the last value wins. The compact form sorts keys at both levels,
  // which is why "z" and "a" change places in the expected text.
  service().route(kPath + "tok", {.body = R"( {"status":"active","b":[1,2.5,{"z":1,"a":null}],"a":"x","a":"last"} )"});
  Result<Json> r = fetch_subscription_overview("  https://sub.velmora.example/s/tok  ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_compact_json(*r).value(), R"({"a":"last","b":[1,2.5,{"a":null,"z":1}],"status":"active"})");

  const std::vector<testing::RecordedRequest> sent = service().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("host"), "api.velmora.example");
  std::vector<std::string> names = sent[0].header_names();
  // Only the last five names are compared, in order, so headers the client puts before them do not
  // matter.
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"x-hwid", "x-device-os", "x-ver-os", "x-device-model", "user-agent"}));
  EXPECT_EQ(sent[0].header("x-device-model"), "Desktop/TEST-PC");
}

TEST_F(OverviewTest, AnswerUpToTheLimitOnly) {
  std::string at_limit = R"({"status":"active"})";
  // Trailing blanks keep the JSON valid while the body grows to exactly OVERVIEW_MAX_BODY bytes;
  // one blank more must fail while reading, before the parse.
  at_limit.resize(OVERVIEW_MAX_BODY, ' ');
  service().route(kPath + "at", {.body = at_limit});
  Result<Json> read = fetch_subscription_overview("https://sub.velmora.example/s/at");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->at("status"), "active");
  service().route(kPath + "over", {.body = at_limit + " "});
  Result<Json> over = fetch_subscription_overview("https://sub.velmora.example/s/over");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Не удалось прочитать ответ overview API: ответ сервера больше 2 МиБ");
}

TEST_F(OverviewTest, AddressRules) {
  struct Case {
    const char* link;
    const char* host;
    std::string target;
  };
  const Case cases[] = {
      {"http://sub.velmora.example:8080/x/tok?q=1#frag", "api.velmora.example", kPath + "tok"},
      {"vless://SUB.Vel.TEST/tok", "bot.vel.test", kPath + "tok"},
      {"https://sub7.vel.test/a/b/tok", "bot7.vel.test", kPath + "tok"},
      {"https://user:pw@bot.vel.test/t%20k", "bot.vel.test", kPath + "t%20k"},
      {"https://sub.velmora.example/a/..//tok", "api.velmora.example", kPath + "tok"},
  };
  for (const Case& c : cases) {
    // Restarting the fixture by hand clears routes and recorded requests, so the count of one
    // below belongs to this link alone.
    TearDown();
    SetUp();
    service().route(c.target, {.body = "[]"});
    Result<Json> r = fetch_subscription_overview(c.link);
    ASSERT_TRUE(r.ok()) << c.link << ": " << r.error();
    ASSERT_EQ(service().requests().size(), 1u) << c.link;
    EXPECT_EQ(service().requests()[0].header("host"), c.host) << c.link;
  }
}

// Whatever the link holds, the request goes to the fixed path and one segment
// after it.
TEST_F(OverviewTest, TokenStaysOneSegmentOfThePath) {
  for (const testing::TokenLink& c : testing::hostile_token_links()) {
    SCOPED_TRACE(c.link);
    TearDown();
    SetUp();
    service().route(kPath + c.segment, {.body = "{}"});
    Result<Json> r = fetch_subscription_overview(c.link);
    EXPECT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(service().requests().size(), 1u);
    EXPECT_EQ(service().requests()[0].target, kPath + c.segment);
  }
}

TEST_F(OverviewTest, RefusedBeforeAnyRequest) {
  // Rows follow the order of the checks. A closing slash leaves the last segment empty, so "/tok/"
  // and "/%20/" both count as having no token. The last row shows that the error names the host in
  // lower case.
  const std::pair<std::string, std::string> cases[] = {
      {" \t ", "Subscription URL не указан"},
      {"sub.velmora.example/tok", "Некорректный Subscription URL: "},
      {"mailto:someone@velmora.example", "В Subscription URL отсутствует host"},
      {"vless:///tok", "В Subscription URL отсутствует host"},
      {"https://sub.velmora.example/tok/", "В Subscription URL отсутствует token"},
      {"https://sub.velmora.example", "В Subscription URL отсутствует token"},
      {"https://sub.velmora.example/%20/", "В Subscription URL отсутствует token"},
      {"vless://sub.velmora.example", "В Subscription URL отсутствует token"},
      {"https://api.velmora.example/tok", "Не удалось определить API-хост для Subscription URL: api.velmora.example"},
      {"vless://Sub.Other.EXAMPLE/tok", "Не удалось определить API-хост для Subscription URL: sub.other.example"},
  };
  for (const auto& [link, error] : cases) {
    Result<Json> r = fetch_subscription_overview(link);
    ASSERT_FALSE(r.ok()) << link;
    if (error.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(error) && r.error().size() > error.size()) << link << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), error) << link;
    }
  }
  EXPECT_TRUE(service().requests().empty());
  EXPECT_FALSE(hwid_exists());
}

TEST_F(OverviewTest, ServiceAnswers) {
  struct Case {
    const char* label;
    ScriptedResponse response;
    std::optional<std::string> value;  // compact JSON on success
    std::string error;                 // the whole text, or its start when it ends with ": "
  };
  // A text in a top-level "detail" stands alone as the error. A list there, or an array around the
  // object, gives the prefix plus the compact body with sorted keys; a body that is no JSON
  // follows the prefix with its line breaks kept. Two bytes that are not UTF-8 become two
  // replacement characters.
  const Case cases[] = {
      {"array", {.body = "[1,\"a\"]"}, "[1,\"a\"]", ""},
      {"string", {.body = "\"ok\""}, "\"ok\"", ""},
      {"204 empty", {.status = 204}, std::nullopt, "Не удалось распарсить overview JSON: "},
      {"200 empty", {.body = ""}, std::nullopt, "Не удалось распарсить overview JSON: "},
      {"200 trailing text", {.body = "{} x"}, std::nullopt, "Не удалось распарсить overview JSON: "},
      {"401 empty detail", {.status = 401, .body = R"({"detail":""})"}, std::nullopt, ""},
      {"403 detail", {.status = 403, .body = R"({"detail":"Подписка не найдена","code":7})"}, std::nullopt,
       "Подписка не найдена"},
      {"422 detail list",
       {.status = 422, .body = R"({"detail":[{"msg":"bad","loc":["path"]}], "b": 1})"},
       std::nullopt,
       R"(Overview API вернул HTTP 422 Unprocessable Entity: {"b":1,"detail":[{"loc":["path"],"msg":"bad"}]})"},
      {"500 array", {.status = 500, .body = R"([{"detail":"x"}])"}, std::nullopt,
       R"(Overview API вернул HTTP 500 Internal Server Error: [{"detail":"x"}])"},
      {"502 html", {.status = 502, .body = "<html>\n<b>Bad</b>\n</html>\n"}, std::nullopt,
       "Overview API вернул HTTP 502 Bad Gateway: <html>\n<b>Bad</b>\n</html>\n"},
      {"404 empty", {.status = 404}, std::nullopt, "Overview API вернул HTTP 404 Not Found: "},
      {"body not UTF-8", {.status = 503, .body = "\xcf\xf0"}, std::nullopt,
       "Overview API вернул HTTP 503 Service Unavailable: \uFFFD\uFFFD"},
      {"broken body", {.body = "{", .truncate_body = true}, std::nullopt, "Не удалось прочитать ответ overview API: "},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    service().route(kPath + "tok", c.response);
    Result<Json> r = fetch_subscription_overview("https://sub.velmora.example/tok");
    if (c.value) {
      ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
      EXPECT_EQ(to_compact_json(*r).value(), *c.value) << c.label;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.label;
    // The 404 text ends in ": " too but is already complete, so it is kept out of the prefix
    // check, which would demand further text.
    if (c.error.ends_with(": ") && c.error != "Overview API вернул HTTP 404 Not Found: ") {
      EXPECT_TRUE(r.error().starts_with(c.error) && r.error().size() > c.error.size()) << c.label << ": " << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error) << c.label;
    }
  }
}

TEST_F(OverviewTest, SendingFailures) {
  // The answer is due after 3000 ms and the client gives up after 200 ms, so get() fails rather
  // than create().
  set_client_timeout(200ms);
  service().route(kPath + "tok", {.body = "{}", .delay = 3000ms});
  Result<Json> r = fetch_subscription_overview("https://sub.velmora.example/tok");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Не удалось запросить overview подписки: ")) << r.error();

  // A CA file that does not exist makes client creation fail, which has its own error text, apart
  // from that of a failed request.
  platform::set_http_test_routing({.ca_file = (dir() / "missing-ca.pem").string()});
  r = fetch_subscription_overview("https://sub.velmora.example/tok");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Не удалось создать HTTP client: ")) << r.error();
}

}  // namespace
}  // namespace velmora
