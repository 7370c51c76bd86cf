#include "native/platform/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>

#include "native/common/json.h"
#include "native/common/url.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "tests/support/http_test_server.h"

namespace velmora::platform {
namespace {

using testing::HttpTestServer;
using testing::ScriptedResponse;
using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = std::size_t{1} << 20;

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::clear_http_test_routing(); }

  static HttpResponse get_ok(std::string_view url, const std::vector<HttpHeader>& headers = {}) {
    Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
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

  Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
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
    Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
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

// The host a link names is the one the URL parser reads, whatever other
// parsers would make of the text: the request reaches that server alone, with
// the parser's serialisation as its target. {a} is the port of the server the
// parser reads, {b} that of a server only a differing reading would reach.
TEST_F(HttpClientTest, RequestGoesToTheServerTheUrlParserReads) {
  auto a = HttpTestServer::start();
  auto b = HttpTestServer::start();
  auto fill = [&](std::string text) {
    for (const auto& [mark, port] : {std::pair{"{a}", a->port()}, std::pair{"{b}", b->port()}}) {
      for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 3, std::to_string(port));
    }
    return text;
  };
  struct Case {
    const char* link;
    const char* target;  // what server a receives
  };
  const Case accepted[] = {
      {"http://127.0.0.1:{a}\\@127.0.0.1:{b}/x", "/@127.0.0.1:{b}/x"},
      {"http://127.0.0.1:{a}\\\\@127.0.0.1:{b}/x", "//@127.0.0.1:{b}/x"},
      {"http://127.0.0.1:{b}@127.0.0.1:{a}/x", "/x"},
      {"http://u:p@127.0.0.1:{a}/x", "/x"},
      {"http://127.0.0.1:{b}%40@127.0.0.1:{a}/x", "/x"},
      {"http://127.0.0.%31:{a}/x", "/x"},
      {"http://%31%32%37.0.0.1:{a}/x", "/x"},
      {"http://0x7f.0.0.1:{a}/x", "/x"},
      {"http://2130706433:{a}/x", "/x"},
      {"http://0177.0.0.1:{a}/x", "/x"},
      {"HTTP://127.0.0.1:{a}/x", "/x"},
      {"http://127.0.0.1:0{a}/x", "/x"},
      {"http://127.0.0.1:{a}\\x\\y", "/x/y"},
      {"http://127.0.0.1:{a}/a\tb/../c", "/c"},
      {"http://127.0.0.1:{a}/x?y#@127.0.0.1:{b}/", "/x?y"},
      {"http://127.0.0.1:{a}#@127.0.0.1:{b}/", "/"},
      {"http://127.0.0.1:{a}?@127.0.0.1:{b}/", "/?@127.0.0.1:{b}/"},
      {"http://127.0.0.1:{a}/ä x", "/%C3%A4%20x"},
  };
  for (const Case& c : accepted) {
    const std::string link = fill(c.link);
    SCOPED_TRACE(link);
    Result<Url> parsed = parse_url(link);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->host, "127.0.0.1");
    EXPECT_EQ(parsed->port, a->port());
    const size_t before = a->requests().size();
    HttpResponse r = get_ok(link);
    EXPECT_EQ(r.status, 404);
    const std::vector<testing::RecordedRequest> got = a->requests();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().target, fill(c.target));
    EXPECT_EQ(got.back().header("host"), "127.0.0.1:" + std::to_string(a->port()));
  }
  EXPECT_TRUE(b->requests().empty());

  // Texts the parser refuses are not sent, whatever another parser would do.
  const char* refused[] = {
      "http://127.0.0.1:{a}:{b}/x",  "http://127.0.0.1:{a}99999/x", "http://127.0.0.1 :{a}/x",
      "http://127.0.0.1%00:{a}/x",   "http://[127.0.0.1]:{a}/x",    "http://127.0.0.1.1:{a}/x",
      "http://0x100000000:{a}/x",    "http://%zz:{a}/x",            "http://m\xC3\xBCnchen.example:{a}/x",
      "http://127.0.0.1<:{a}/x",     "http://[::1:{a}/x",           "http://127.0.0.1^:{a}/x",
  };
  for (const char* text : refused) {
    const std::string link = fill(text);
    SCOPED_TRACE(link);
    EXPECT_FALSE(parse_url(link).ok());
    Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
    ASSERT_TRUE(client.ok());
    Result<HttpResponse> r = client->get(link, {});
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), ::testing::StartsWith("invalid URL: "));
  }
  EXPECT_TRUE(b->requests().empty());
  EXPECT_EQ(a->requests().size(), std::size(accepted));
}

// A bracketed IPv6 address is read as the parser writes it ([::ffff:...]
// reaches the IPv4 loopback server through a dual-stack socket).
TEST_F(HttpClientTest, BracketedIpv6HostIsTheParsersReading) {
  auto server = HttpTestServer::start();
  const std::string port = std::to_string(server->port());
  for (const std::string& link : {"http://[::ffff:127.0.0.1]:" + port + "/v6", "http://[0:0:0:0:0:ffff:7f00:1]:" + port + "/v6"}) {
    SCOPED_TRACE(link);
    Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
    ASSERT_TRUE(client.ok());
    Result<HttpResponse> r = client->get(link, {});
    if (!r.ok()) {
      ASSERT_THAT(r.error(), ::testing::Not(::testing::HasSubstr("reads another server")));
      GTEST_SKIP() << "no IPv6 loopback here: " << r.error();
    }
  }
  ASSERT_EQ(server->requests().size(), 2u);
  for (const testing::RecordedRequest& req : server->requests()) {
    EXPECT_EQ(req.target, "/v6");
    EXPECT_EQ(req.header("host"), "[::ffff:7f00:1]:" + port);
  }
}

TEST_F(HttpClientTest, HttpsOnlyClientSendsNoPlainRequest) {
  auto server = HttpTestServer::start();
  server->route("/p", {.body = "plain"});
  Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody, .https_only = true});
  ASSERT_TRUE(client.ok());
  Result<HttpResponse> r = client->get(server->base_url() + "/p", {});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), ::testing::StartsWith("URL without https scheme: "));
  EXPECT_TRUE(server->requests().empty());
  // Only the tests' routing lets such a client speak plain http (Wine's servers have no TLS).
  set_http_test_routing({.plain_http = true});
  Result<HttpClient> tested = HttpClient::create({.timeout = 5s, .max_body = kMaxBody, .https_only = true});
  ASSERT_TRUE(tested.ok());
  Result<HttpResponse> plain = tested->get(server->base_url() + "/p", {});
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain->body, "plain");
}

// Bodies up to the client's limit are read whole; a longer one, announced or
// not, fails as a read error with the limit's text.
TEST_F(HttpClientTest, BodyIsReadUpToTheLimitOnly) {
  // Wine's WinHTTP keeps a connection it stopped reading open until its pool
  // times out, so there the server can finish sending only bodies that fit the
  // socket's buffers (the libcurl client closes it at once).
  const std::size_t limit = testing::VELMORA_TEST_HAS_TLS ? std::size_t{3} << 20 : 1000;
  const std::string at_limit(limit, 'x');
  auto server = HttpTestServer::start();
  server->route("/at", {.body = at_limit});
  server->route("/at-unannounced", {.body = at_limit, .close_delimited = true});
  server->route("/over", {.body = at_limit + "y"});
  server->route("/over-unannounced", {.body = at_limit + "y", .close_delimited = true});
  server->route("/far-over-unannounced", {.body = std::string(8 * limit, 'z'), .close_delimited = true});
  std::vector<const char*> paths = {"/at", "/at-unannounced", "/over"};
  if (testing::VELMORA_TEST_HAS_TLS) paths.insert(paths.end(), {"/over-unannounced", "/far-over-unannounced"});
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    Result<HttpClient> client = HttpClient::create({.timeout = 10s, .max_body = limit});
    ASSERT_TRUE(client.ok());
    Result<HttpResponse> r = client->get(server->base_url() + path, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    if (std::string_view(path).starts_with("/at")) {
      ASSERT_TRUE(r->body.ok()) << r->body.error();
      EXPECT_EQ(*r->body, at_limit);
    } else {
      ASSERT_FALSE(r->body.ok());
      EXPECT_EQ(r->body.error(), http_body_limit_error(limit));
    }
  }
  EXPECT_EQ(http_body_limit_error(std::size_t{3} << 20), "ответ сервера больше 3 МиБ");
  EXPECT_EQ(http_body_limit_error(1000), "ответ сервера больше 1000 байт");
}

TEST_F(HttpClientTest, TimeOutBeforeHeadersIsASendingError) {
  auto server = HttpTestServer::start();
  server->route("/slow", {.body = "late", .delay = 3000ms});
  Result<HttpClient> client = HttpClient::create({.timeout = 200ms, .max_body = kMaxBody});
  ASSERT_TRUE(client.ok());
  Result<HttpResponse> r = client->get(server->base_url() + "/slow", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(HttpClientTest, InjectedTimeOutReplacesTheClientsOwn) {
  auto server = HttpTestServer::start();
  server->route("/slow", {.body = "late", .delay = 3000ms});
  set_http_test_routing({.timeout = 200ms});
  Result<HttpClient> client = HttpClient::create({.timeout = 60s, .max_body = kMaxBody});
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->get(server->base_url() + "/slow", {}).ok());
}

TEST_F(HttpClientTest, BrokenBodyIsAReadError) {
  auto server = HttpTestServer::start();
  server->route("/cut", {.status = 200, .body = "part", .truncate_body = true});
  Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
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
    Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
    ASSERT_TRUE(client.ok());
    EXPECT_FALSE(client->get("https://api.velmora.example/x", {}).ok());
  }

  testing::route_hosts_to(*server, {"api.velmora.example", "other.velmora.example"});
  EXPECT_EQ(*get_ok("https://api.velmora.example/x").body, "secure");
  // The certificate does not name this host: refused.
  Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE(client->get("https://other.velmora.example/x", {}).ok());
#endif
}

// The deep-link table that the page's test reads too: the native parser reads
// what the page imports as the page does, and the request goes to that host.
TEST_F(HttpClientTest, ImportedSubscriptionLinksReachTheHostThePageChecked) {
  if (!testing::VELMORA_TEST_HAS_TLS) GTEST_SKIP() << "HTTPS test server is host-only";
#ifdef VELMORA_TEST_TLS
  const std::filesystem::path table_path =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tests/links/subscription_links.json";
  Result<std::optional<std::string>> text = read_file(table_path);
  ASSERT_TRUE(text.ok() && *text) << table_path;
  Result<Json> table = parse_json(**text);
  ASSERT_TRUE(table.ok()) << table.error();

  // Named hosts are requested; IP literals and a trailing dot have no certificate here.
  auto requested = [](const Url& url) {
    const std::string& h = *url.host;
    return !h.ends_with('.') && h.find_first_not_of("0123456789.") != std::string::npos && !h.starts_with('[');
  };
  std::vector<std::string> names;
  for (const Json& c : table->at("links")) {
    if (c.at("imported").is_null()) continue;
    Result<Url> url = parse_url(c.at("imported").get<std::string>());
    ASSERT_TRUE(url.ok()) << url.error();
    if (requested(*url)) names.push_back(*url->host);
  }
  auto server = HttpTestServer::start_tls(names);
  HttpTestRouting routing{.ca_file = testing::test_ca_file()};
  for (const std::string& name : names) {
    for (std::uint16_t port : {443, 8443}) routing.connect_to.push_back({name, port, "127.0.0.1", server->port()});
  }
  set_http_test_routing(routing);

  size_t sent = 0;
  for (const Json& c : table->at("links")) {
    const std::string link = c.at("link").get<std::string>();
    SCOPED_TRACE(link);
    if (c.at("imported").is_null()) {
      EXPECT_FALSE(parse_url(link).ok());
      continue;
    }
    const std::string imported = c.at("imported").get<std::string>();
    Result<Url> url = parse_url(imported);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), imported);
    EXPECT_EQ(url->host, c.at("hostname").get<std::string>());
    const std::optional<std::uint16_t> port =
        c.at("port").is_null() ? std::nullopt : std::optional<std::uint16_t>(c.at("port").get<std::uint16_t>());
    EXPECT_EQ(url->port, port);
    Result<Url> raw = parse_url(link);
    if (c.at("nativeReadsLink").get<bool>()) {
      ASSERT_TRUE(raw.ok()) << raw.error();
      EXPECT_EQ(raw->href(), imported);
    } else {
      EXPECT_FALSE(raw.ok());
    }
    if (!requested(*url)) continue;
    for (const std::string& asked : {link, imported}) {
      if (asked == link && !raw.ok()) continue;
      HttpResponse r = get_ok(asked);
      EXPECT_EQ(r.status, 404);
      const std::vector<testing::RecordedRequest> got = server->requests();
      ASSERT_EQ(got.size(), ++sent);
      EXPECT_EQ(got.back().header("host"), *url->host + (port ? ":" + std::to_string(*port) : ""));
      EXPECT_EQ(got.back().target, url->pathname() + (url->query ? "?" + *url->query : ""));
    }
  }
  EXPECT_GT(sent, 20u);
#endif
}

TEST_F(HttpClientTest, UnreadableCaFileFailsTheClient) {
  if (!testing::VELMORA_TEST_HAS_TLS) GTEST_SKIP() << "the Windows client takes no CA file";
  set_http_test_routing({.ca_file = "/nonexistent/velmora-ca.pem"});
  Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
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
