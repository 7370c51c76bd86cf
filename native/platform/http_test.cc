#include "native/platform/http.h"

#include <gtest/gtest.h>

#include "native/platform/environment.h"
#include "tests/support/http_test_server.h"

namespace velmora::platform {
namespace {

using testing::HttpTestServer;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::clear_http_test_routing(); }

  static HttpResponse get_ok(std::string_view url, const std::vector<HttpHeader>& headers = {}) {
    Result<HttpClient> client = HttpClient::create(5s);
    EXPECT_TRUE(client.ok());
    Result<HttpResponse> r = client->get(url, headers);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : HttpResponse{};
  }
};

TEST_F(HttpClientTest, GetSendsHeadersInOrderAndReturnsStatusReasonBody) {
  auto server = HttpTestServer::start();
  server->route("/a?x=1", {.status = 404, .body = std::string("gone\0\xff", 6)});
  HttpResponse r = get_ok(server->base_url() + "/a?x=1", {{"x-one", "1"}, {"user-agent", "UA/1"}, {"x-empty", ""}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.reason, "Not Found");
  ASSERT_TRUE(r.body.ok());
  EXPECT_EQ(*r.body, std::string("gone\0\xff", 6));

  ASSERT_EQ(server->requests().size(), 1u);
  const testing::RecordedRequest req = server->requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/a?x=1");
  EXPECT_EQ(req.header("accept"), "*/*");
  EXPECT_EQ(req.header("x-empty"), "");
  // The caller's headers arrive in the given order (the client's own may
  // stand before or after them).
  std::vector<std::string> names = req.header_names();
  std::vector<std::string> ours;
  for (const std::string& n : names) {
    if (n == "x-one" || n == "user-agent" || n == "x-empty") ours.push_back(n);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"x-one", "user-agent", "x-empty"}));
}

TEST_F(HttpClientTest, FollowsUpToTenRedirects) {
  auto server = HttpTestServer::start();
  for (int i = 0; i < 11; ++i) {
    server->route("/r" + std::to_string(i), {.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
  }
  server->route("/r10", {.body = "ten"});
  server->route("/r11", {.body = "eleven"});
  EXPECT_EQ(*get_ok(server->base_url() + "/r0").body, "ten");

  Result<HttpClient> client = HttpClient::create(5s);
  ASSERT_TRUE(client.ok());
  server->route("/r10", {.status = 302, .headers = {{"Location", "/r11"}}});
  Result<HttpResponse> too_many = client->get(server->base_url() + "/r0", {});
  EXPECT_FALSE(too_many.ok());
}

TEST_F(HttpClientTest, IgnoresProxyEnvironment) {
  auto server = HttpTestServer::start();
  server->route("/p", {.body = "direct"});
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ASSERT_TRUE(set_env(name, "http://127.0.0.1:9").ok());
  }
  HttpResponse r = get_ok(server->base_url() + "/p");
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    ASSERT_TRUE(unset_env(name).ok());
  }
  EXPECT_EQ(*r.body, "direct");
}

struct RejectCase {
  const char* name;
  std::string url_path;  // a path on the test server, or a whole text
  std::vector<HttpHeader> headers;
};

TEST_F(HttpClientTest, RejectsAtSending) {
  auto server = HttpTestServer::start();
  server->route("/ok", {.body = "x"});
  const std::vector<RejectCase> cases = {
      {"header value with line feed", "/ok", {{"x-hwid", "a\r\nx-evil: 1"}}},
      {"header value with NUL", "/ok", {{"x-hwid", std::string("a\0b", 3)}}},
      {"header name with blank", "/ok", {{"x hwid", "a"}}},
      {"not a URL", "no scheme at all", {}},
      {"file scheme", "file:///etc/hostname", {}},
      {"no scheme, server reachable", "127.0.0.1:{port}/ok", {}},
      {"ftp scheme", "ftp://127.0.0.1:{port}/ok", {}},
      {"NUL cuts nothing short", std::string("http://127.0.0.1:{port}/ok\0/more", 32), {}},
      {"refused port", "http://127.0.0.1:1/", {}},
  };
  for (const RejectCase& c : cases) {
    Result<HttpClient> client = HttpClient::create(5s);
    ASSERT_TRUE(client.ok());
    std::string url = c.url_path.starts_with("/") ? server->base_url() + c.url_path : c.url_path;
    if (size_t at = url.find("{port}"); at != std::string::npos) url.replace(at, 6, std::to_string(server->port()));
    Result<HttpResponse> r = client->get(url, c.headers);
    EXPECT_FALSE(r.ok()) << c.name;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty()) << c.name;
    }
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpClientTest, TimeOutBeforeHeadersIsASendingError) {
  auto server = HttpTestServer::start();
  server->route("/slow", {.body = "late", .delay = 3000ms});
  Result<HttpClient> client = HttpClient::create(200ms);
  ASSERT_TRUE(client.ok());
  Result<HttpResponse> r = client->get(server->base_url() + "/slow", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(HttpClientTest, InjectedTimeOutReplacesTheClientsOwn) {
  auto server = HttpTestServer::start();
  server->route("/slow", {.body = "late", .delay = 3000ms});
  set_http_test_routing({.timeout = 200ms});
  Result<HttpClient> client = HttpClient::create(60s);
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->get(server->base_url() + "/slow", {}).ok());
}

TEST_F(HttpClientTest, BrokenBodyIsAReadError) {
  auto server = HttpTestServer::start();
  server->route("/cut", {.status = 200, .body = "part", .truncate_body = true});
  Result<HttpClient> client = HttpClient::create(5s);
  ASSERT_TRUE(client.ok());
  Result<HttpResponse> r = client->get(server->base_url() + "/cut", {});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->body.ok());
}

TEST_F(HttpClientTest, HttpsUnderProductionNameWithTestCa) {
  if (!testing::VELMORA_TEST_HAS_TLS) GTEST_SKIP() << "HTTPS test server is host-only";
#ifdef VELMORA_TEST_TLS
  auto server = HttpTestServer::start_tls({"api.velmora.example"});
  server->route("/x", {.body = "secure"});

  // Without the test CA the real verification refuses the server.
  set_http_test_routing({.connect_to = {{"api.velmora.example", 443, "127.0.0.1", server->port()}}});
  {
    Result<HttpClient> client = HttpClient::create(5s);
    ASSERT_TRUE(client.ok());
    EXPECT_FALSE(client->get("https://api.velmora.example/x", {}).ok());
  }

  testing::route_hosts_to(*server, {"api.velmora.example", "other.velmora.example"});
  EXPECT_EQ(*get_ok("https://api.velmora.example/x").body, "secure");
  // The certificate does not name this host: refused.
  Result<HttpClient> client = HttpClient::create(5s);
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->get("https://other.velmora.example/x", {}).ok());
#endif
}

TEST_F(HttpClientTest, UnreadableCaFileFailsTheClient) {
  if (!testing::VELMORA_TEST_HAS_TLS) GTEST_SKIP() << "the Windows client takes no CA file";
  set_http_test_routing({.ca_file = "/nonexistent/velmora-ca.pem"});
  Result<HttpClient> client = HttpClient::create(5s);
  ASSERT_FALSE(client.ok());
  EXPECT_NE(client.error().find("/nonexistent/velmora-ca.pem"), std::string::npos);
}

TEST(ConnectToList, ParsesAndRejects) {
  Result<std::vector<HttpConnectTo>> ok =
      testing::parse_connect_to_list("a.example:443:127.0.0.1:8443,b.test:80:127.0.0.1:8080");
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].host, "b.test");
  EXPECT_EQ((*ok)[1].port, 80);
  EXPECT_EQ((*ok)[1].to_host, "127.0.0.1");
  EXPECT_EQ((*ok)[1].to_port, 8080);
  EXPECT_TRUE(testing::parse_connect_to_list("")->empty());
  for (const char* bad : {"a.example:443:127.0.0.1", "a:x:127.0.0.1:1", ":443:127.0.0.1:1", "a:443:127.0.0.1:70000"}) {
    EXPECT_FALSE(testing::parse_connect_to_list(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace velmora::platform
