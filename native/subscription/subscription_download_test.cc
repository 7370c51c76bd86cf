#include "native/subscription/subscription_download.h"

#include <gtest/gtest.h>

#include "native/platform/files.h"
#include "native/platform/registry.h"
#include "native/subscription/service_http.h"
#include "tests/support/maker_service.h"
#include "tests/support/scoped_env.h"
#include "tests/support/token_links.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;

constexpr const char* kLine = "vless://0b6f3c4e-8d1a-4c55-9a7e-1f2d3c4b5a69@a.example.org:8443#Alpha";
const std::string kFallback = "/api/desktop/subscription/";

TEST(SubscriptionToken, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://sub.velmora.example/s/abc", "abc"},
      {"  https://sub.velmora.example/s/abc//  ", "abc"},
      {"https://sub.velmora.example/s/abc?fmt=json#top", "abc"},
      {"https://sub.velmora.example/s/abc?fmt=/json", "abc"},
      {"https://sub.velmora.example/s/ abc /", "abc"},
      {"https://sub.velmora.example/s/a%2Fb%3F", "a/b?"},
      {"sub.velmora.example/abc", "abc"},
      {"sub.velmora.example/abc?q=/x", "abc"},
      {"abc", "abc"},
      // A link of a host alone: the host is the token.
      {"https://sub.velmora.example", "sub.velmora.example"},
      {" https://sub.velmora.example/ ", "sub.velmora.example"},
      {"https://sub.velmora.example///", "sub.velmora.example"},
      {"https://Sub.Velmora.Example:8443/?fmt=/json#/x", "sub.velmora.example"},
      {"https://user@sub.velmora.example/", "sub.velmora.example"},
      {"vless://sub.vel.test/", "sub.vel.test"},
      {"//sub.velmora.example/", "sub.velmora.example"},
      {"sub.velmora.example/", "sub.velmora.example"},
  };
  for (const auto& [link, token] : cases) EXPECT_EQ(subscription_token(link), token) << link;
}

// No token: the fallback is never asked.
TEST(SubscriptionToken, NoToken) {
  for (const char* link : {"https://sub.velmora.example/s/abc/ /", "https://sub.velmora.example/ /",
                           "https://sub.velmora.example/%20/", "file:///", "mailto:a@b", "/", "///", "",
                           "  ", "?x=/y", "#/y"}) {
    EXPECT_EQ(subscription_token(link), "") << link;
  }
}

class DownloadTest : public testing::MakerServiceFixture {
 protected:
  static std::vector<std::string> ids(const Result<std::vector<VlessProfile>>& r) {
    std::vector<std::string> out;
    if (r) {
      for (const VlessProfile& p : *r) out.push_back(p.id);
    }
    return out;
  }
};

TEST_F(DownloadTest, PrimaryBodyIsParsed) {
  service().route("/s/tok", {.body = std::string(kLine) + "\n"});
  Result<std::vector<VlessProfile>> r = download_subscription("https://sub.velmora.example/s/tok");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ids(r), std::vector<std::string>{"alpha-0"});
  EXPECT_TRUE(service().requests_to(kFallback + "tok").empty());
}

// A body up to the limit is read; a longer one is a read error and the
// fallback is asked.
TEST_F(DownloadTest, BodyUpToTheLimitOnly) {
  std::string at_limit = std::string(kLine) + "\n";
  at_limit.resize(SUBSCRIPTION_MAX_BODY, '\n');
  service().route("/s/at", {.body = at_limit});
  Result<std::vector<VlessProfile>> read = download_subscription("https://sub.velmora.example/s/at");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(ids(read), std::vector<std::string>{"alpha-0"});

  service().route("/s/over", {.body = at_limit + "\n"});
  Result<std::vector<VlessProfile>> over = download_subscription("https://sub.velmora.example/s/over");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "Не удалось скачать подписку. primary: Не удалось прочитать тело ответа: ответ сервера больше 8 МиБ; "
            "fallback: HTTP 404 Not Found");
  EXPECT_EQ(service().requests_to(kFallback + "over").size(), 1u);
}

TEST_F(DownloadTest, NotFoundThenFallbackWithTheSameDeviceHeaders) {
  ASSERT_TRUE(platform::RegistryKey::open_root(platform::RegistryRoot::kLocalMachine,
                                               platform::RegistryView::kDefault, platform::RegistryAccess::kReadWrite)
                  ->create("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion")
                  ->set_value("DisplayVersion", platform::registry_text_value("23H2"))
                  .ok());
  service().route("/s/tok", {.status = 404});
  service().route(kFallback + "tok", {.body = std::string(kLine)});
  Result<std::vector<VlessProfile>> r = download_subscription("https://sub.velmora.example/s/tok");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(ids(r), std::vector<std::string>{"alpha-0"});

  const std::vector<testing::RecordedRequest> sent = service().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/s/tok");
  EXPECT_EQ(sent[1].target, kFallback + "tok");
  EXPECT_EQ(sent[1].header("host"), "bot.vel.test");
  const std::string hwid = *platform::read_file(dir() / "roaming" / "Velmora" / "hwid.txt").value();
  EXPECT_EQ(hwid.size(), 32u);
  for (const testing::RecordedRequest& req : sent) {
    std::vector<std::string> names = req.header_names();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{"x-hwid", "x-device-os", "x-ver-os", "x-device-model", "user-agent"}));
    EXPECT_EQ(req.header("x-hwid"), hwid);
    EXPECT_EQ(req.header("x-device-os"), "Windows");
    EXPECT_EQ(req.header("x-ver-os"), "Windows 23H2");
    EXPECT_EQ(req.header("x-device-model"), "Desktop/TEST-PC");
    EXPECT_EQ(req.header("user-agent"), "Velmora-VPN/0.1.8");
    EXPECT_EQ(req.header("accept"), "*/*");
  }
}

TEST_F(DownloadTest, ProxyVariablesAreIgnored) {
  std::vector<std::unique_ptr<testing::ScopedEnv>> proxies;
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    proxies.push_back(std::make_unique<testing::ScopedEnv>(name, "http://127.0.0.1:1"));
  }
  service().route("/s/tok", {.body = std::string(kLine)});
  Result<std::vector<VlessProfile>> r = download_subscription("https://sub.velmora.example/s/tok");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(service().requests().size(), 1u);
}

TEST_F(DownloadTest, UnparsablePrimaryBodyNeverAsksTheFallback) {
  service().route("/s/tok", {.body = "<html>not a subscription</html>"});
  service().route(kFallback + "tok", {.body = std::string(kLine)});
  Result<std::vector<VlessProfile>> r = download_subscription("https://sub.velmora.example/s/tok");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Подписка не содержит vless:// и не декодируется как base64");
  EXPECT_EQ(service().requests().size(), 1u);
}

TEST_F(DownloadTest, HangingPrimaryIsGivenUpAndTheFallbackAsked) {
  set_client_timeout(300ms);
  service().route("/s/tok", {.body = std::string(kLine), .delay = 5000ms});
  service().route(kFallback + "tok", {.body = std::string(kLine)});
  Result<std::vector<VlessProfile>> r = download_subscription("https://sub.velmora.example/s/tok");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(service().requests_to(kFallback + "tok").size(), 1u);
}

TEST_F(DownloadTest, QueryStaysOutOfTheToken) {
  service().route("/s/tok?fmt=b64", {.status = 403});
  service().route(kFallback + "tok", {.body = std::string(kLine)});
  EXPECT_TRUE(download_subscription("https://sub.velmora.example/s/tok?fmt=b64").ok());
  EXPECT_EQ(service().requests_to(kFallback + "tok").size(), 1u);
}

// Whatever the link holds, the fallback request goes to the fixed path and
// one segment after it.
TEST_F(DownloadTest, TokenStaysOneSegmentOfTheFallbackPath) {
  for (const testing::TokenLink& c : testing::hostile_token_links()) {
    SCOPED_TRACE(c.link);
    TearDown();
    SetUp();
    service().route(kFallback + c.segment, {.body = std::string(kLine)});
    Result<std::vector<VlessProfile>> r = download_subscription(c.link);
    EXPECT_TRUE(r.ok()) << r.error();
    const std::vector<testing::RecordedRequest> sent = service().requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().target, kFallback + c.segment);
    EXPECT_EQ(sent.back().header("host"), "bot.vel.test");
  }
}

TEST_F(DownloadTest, LinkOfAHostAloneAsksTheFallbackWithTheHost) {
  for (const char* link : {"https://sub.velmora.example/", "https://sub.velmora.example"}) {
    SCOPED_TRACE(link);
    TearDown();
    SetUp();
    service().route("/", {.status = 404});
    service().route(kFallback + "sub.velmora.example", {.body = std::string(kLine)});
    Result<std::vector<VlessProfile>> r = download_subscription(link);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(ids(r), std::vector<std::string>{"alpha-0"});
    const std::vector<testing::RecordedRequest> sent = service().requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/");
    EXPECT_EQ(sent[1].target, kFallback + "sub.velmora.example");
    EXPECT_EQ(sent[1].header("host"), "bot.vel.test");
  }
}

TEST_F(DownloadTest, SchemelessLinkFailsAtSendingAndAsksTheFallback) {
  service().route(kFallback + "tok", {.body = std::string(kLine)});
  EXPECT_TRUE(download_subscription("sub.velmora.example/s/tok").ok());
  ASSERT_EQ(service().requests().size(), 1u);
  EXPECT_EQ(service().requests()[0].target, kFallback + "tok");
}

struct FailCase {
  const char* label;
  std::string link;
  ScriptedResponse primary;
  std::optional<ScriptedResponse> fallback;  // routed at kFallback + "tok"
  std::string prefix;                        // the whole text, or its start when it ends with ": "
};

TEST_F(DownloadTest, FailureTexts) {
  const FailCase cases[] = {
      {"both statuses", "https://sub.velmora.example/s/tok", {.status = 500}, ScriptedResponse{.status = 404},
       "Не удалось скачать подписку. primary: HTTP 500 Internal Server Error; fallback: HTTP 404 Not Found"},
      {"unknown status", "https://sub.velmora.example/s/tok", {.status = 299 + 300}, ScriptedResponse{.status = 199},
       "Не удалось скачать подписку. primary: HTTP 599 <unknown status code>; fallback: HTTP 199 <unknown status code>"},
      {"slashes only", "///", {}, std::nullopt, "Не удалось скачать подписку: primary send error: "},
      {"send errors", "https://127.0.0.1:1/s/tok", {}, std::nullopt,
       "Не удалось скачать подписку. primary: primary send error: "},
      {"broken bodies", "https://sub.velmora.example/s/tok", {.body = "x", .truncate_body = true},
       ScriptedResponse{.body = "x", .truncate_body = true},
       "Не удалось скачать подписку. primary: Не удалось прочитать тело ответа: "},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh server per case keeps the routes apart.
    TearDown();
    SetUp();
    service().route("/s/tok", c.primary);
    service().route("/", c.primary);
    if (c.fallback) service().route(kFallback + "tok", *c.fallback);
    Result<std::vector<VlessProfile>> r = download_subscription(c.link);
    ASSERT_FALSE(r.ok());
    if (c.prefix.ends_with(": ")) {
      EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.prefix);
    }
  }
}

TEST_F(DownloadTest, BothSendErrorsNameBothRequests) {
  set_client_timeout(200ms);
  service().route("/s/tok", {.delay = 3000ms});
  service().route(kFallback + "tok", {.delay = 3000ms});
  Result<std::vector<VlessProfile>> r = download_subscription("https://sub.velmora.example/s/tok");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Не удалось скачать подписку. primary: primary send error: ")) << r.error();
  EXPECT_NE(r.error().find("; fallback: fallback send error: "), std::string::npos) << r.error();
}

TEST_F(DownloadTest, ClientThatCannotBeBuilt) {
  platform::set_http_test_routing({.ca_file = (dir() / "missing-ca.pem").string()});
  Result<std::vector<VlessProfile>> r = download_subscription("https://sub.velmora.example/s/tok");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Не удалось создать HTTP client: ")) << r.error();
  EXPECT_TRUE(service().requests().empty());
}

}  // namespace
}  // namespace velmora
