#include "native/subscription/server_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "native/platform/tcp.h"
#include "tests/support/maker_service.h"
#include "tests/support/silent_listener.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUuid = "0b6f3c4e-8d1a-4c55-9a7e-1f2d3c4b5a69";

class ServerListTest : public testing::MakerServiceFixture {};

TEST_F(ServerListTest, BlankLinkGivesEmptyListsWithoutRequests) {
  for (const std::string& link : {std::string(""), std::string(" \t\u3000 ")}) {
    write_settings_link(link);
    EXPECT_TRUE(get_servers()->empty());
    EXPECT_TRUE(refresh_subscription()->empty());
    EXPECT_TRUE(measure_server_pings()->empty());
    EXPECT_TRUE(load_servers()->empty());
  }
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(ServerListTest, MissingSettingsFileIsABlankLink) {
  EXPECT_TRUE(refresh_subscription()->empty());
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(ServerListTest, SettingsErrorsPassThrough) {
  write_settings_text("{\"subscriptionUrl\": ");
  for (const std::string& error : {get_servers().error(), refresh_subscription().error(),
                                   measure_server_pings().error(), load_servers().error()}) {
    EXPECT_TRUE(error.starts_with("Не удалось распарсить settings.json: ")) << error;
  }
}

TEST_F(ServerListTest, DownloadErrorsPassThrough) {
  write_settings_link("https://sub.velmora.example/s/tok");
  service().route("/s/tok", {.status = 500});
  service().route("/api/desktop/subscription/tok", {.status = 500});
  const std::string want =
      "Не удалось скачать подписку. primary: HTTP 500 Internal Server Error; fallback: HTTP 500 Internal Server Error";
  EXPECT_EQ(refresh_subscription().error(), want);
  EXPECT_EQ(measure_server_pings().error(), want);
}

TEST_F(ServerListTest, ListItemsAndProbesInSubscriptionOrder) {
  // One listener that accepts, one port that refuses, one host that does not
  // resolve; two servers share an id.
  const std::uint16_t open_port = service().port();
  auto closed = testing::HttpTestServer::start();
  const std::uint16_t closed_port = closed->port();
  closed.reset();
  const std::string body = R"({"servers":[
      {"id":"a","name":"Open","server":"127.0.0.1","serverPort":)" + std::to_string(open_port) + R"(,"uuid":"u","ping":"84 ms"},
      {"id":"b","name":"Closed","server":"127.0.0.1","serverPort":)" + std::to_string(closed_port) + R"(,"uuid":"u"},
      {"id":"a","name":"Nowhere","server":"","uuid":"u","flag":"XX"},
      {"name":"V6 \"quoted\"","server":"[::1]","serverPort":)" + std::to_string(closed_port) + R"(,"uuid":"u"}]})";
  write_settings_link("  https://sub.velmora.example/s/tok  ");
  service().route("/s/tok", {.body = body});

  Result<std::vector<ServerListItem>> items = refresh_subscription();
  ASSERT_TRUE(items.ok()) << items.error();
  const std::vector<ServerListItem> want_items = {
      {"a", "Open", "SV", "84 ms"},
      {"b", "Closed", "SV", "\u2014"},
      {"a", "Nowhere", "XX", "\u2014"},
      {"v6-quoted-3", "V6 \"quoted\"", "SV", "\u2014"},
  };
  EXPECT_EQ(*items, want_items);
  EXPECT_EQ(*get_servers(), want_items);
  EXPECT_EQ(serialize_server_list_item((*items)[3]).value(),
            R"({"id":"v6-quoted-3","name":"V6 \"quoted\"","flag":"SV","ping":"—"})");

  const auto start = std::chrono::steady_clock::now();
  Result<std::vector<ServerPing>> pings = measure_server_pings();
  ASSERT_TRUE(pings.ok()) << pings.error();
  // Refusals and resolver failures cost no time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
  ASSERT_EQ(pings->size(), 4u);
  EXPECT_EQ((*pings)[0].id, "a");
  EXPECT_TRUE((*pings)[0].ping.ends_with(" ms")) << (*pings)[0].ping;
  EXPECT_EQ((*pings)[1], (ServerPing{"b", "timeout"}));
  EXPECT_EQ((*pings)[2], (ServerPing{"a", "dns err"}));
  EXPECT_EQ((*pings)[3], (ServerPing{"v6-quoted-3", "timeout"}));
  EXPECT_EQ(serialize_server_ping((*pings)[1]).value(), R"({"id":"b","ping":"timeout"})");
}

#ifndef _WIN32
TEST_F(ServerListTest, SilentServersAreProbedTogetherAndAnsweredInListOrder) {
  // Twenty servers whose port drops every connection attempt, between them
  // one that answers and one that refuses.
  std::vector<std::unique_ptr<testing::SilentListener>> silent;
  std::vector<ServerPing> want;
  std::string servers;
  auto add = [&](const std::string& id, std::uint16_t port) {
    if (!servers.empty()) servers += ",";
    servers += R"({"id":")" + id + R"(","name":")" + id + R"(","server":"127.0.0.1","serverPort":)" +
               std::to_string(port) + R"(,"uuid":"u"})";
  };
  auto closed = testing::HttpTestServer::start();
  const std::uint16_t closed_port = closed->port();
  closed.reset();
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_unique<testing::SilentListener>());
    add("silent-" + std::to_string(i), silent.back()->port());
    want.push_back({"silent-" + std::to_string(i), "timeout"});
    if (i == 9) {
      add("open", service().port());
      want.push_back({"open", ""});
      add("closed", closed_port);
      want.push_back({"closed", "timeout"});
    }
  }
  write_settings_link("https://sub.velmora.example/s/tok");
  service().route("/s/tok", {.body = R"({"servers":[)" + servers + "]}"});

  const auto start = std::chrono::steady_clock::now();
  Result<std::vector<ServerPing>> pings = measure_server_pings();
  // A hang guard: one after another the silent ones alone take 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
  ASSERT_TRUE(pings.ok()) << pings.error();
  ASSERT_EQ(pings->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*pings)[i].id, want[i].id) << i;
    if (want[i].id == "open") {
      EXPECT_TRUE((*pings)[i].ping.ends_with(" ms")) << (*pings)[i].ping;
    } else {
      EXPECT_EQ((*pings)[i].ping, want[i].ping) << want[i].id;
    }
  }
}
#endif

TEST(MeasureTcpPing, Results) {
  auto server = testing::HttpTestServer::start();
  const std::string open = measure_tcp_ping("127.0.0.1", server->port(), PING_CONNECT_TIMEOUT);
  ASSERT_TRUE(open.ends_with(" ms")) << open;
  EXPECT_LT(std::stoi(open), 1500);
  EXPECT_TRUE(measure_tcp_ping("localhost", server->port(), PING_CONNECT_TIMEOUT).ends_with(" ms"));
  EXPECT_EQ(measure_tcp_ping("127.0.0.1", 1, PING_CONNECT_TIMEOUT), "timeout");
  EXPECT_EQ(measure_tcp_ping("[::1]", 1, PING_CONNECT_TIMEOUT), "timeout");
#ifndef _WIN32
  testing::SilentListener silent;
  EXPECT_EQ(measure_tcp_ping("127.0.0.1", silent.port(), 300ms), "timeout");
#endif
  EXPECT_EQ(measure_tcp_ping("", 443, PING_CONNECT_TIMEOUT), "dns err");
  EXPECT_EQ(measure_tcp_ping("[not-an-address]", 443, PING_CONNECT_TIMEOUT), "dns err");
  EXPECT_EQ(ping_result_for_server(VlessProfile{.id = "x", .server = "127.0.0.1", .serverPort = 1, .uuid = kUuid}),
            (ServerPing{"x", "timeout"}));
}

}  // namespace
}  // namespace velmora
