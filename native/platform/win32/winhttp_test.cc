// What the WinHTTP client adds to WinHTTP: UTF-8 header values go out as the
// caller's bytes (the device headers carry the computer's name, which may be
// Cyrillic), and one time-out budget covers a whole redirect chain.
#include <gtest/gtest.h>

#include "native/platform/http.h"
#include "tests/support/http_test_server.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = std::size_t{1} << 20;

TEST(WinHttpHeaders, ValueBytesGoOutUnchanged) {
  auto server = testing::HttpTestServer::start();
  server->route("/h", {.body = "ok"});
  Result<HttpClient> client = HttpClient::create({.timeout = 5s, .max_body = kMaxBody});
  ASSERT_TRUE(client.ok()) << client.error();
  const std::string model = "Desktop/ ПК-Офис";
  Result<HttpResponse> r = client->get(server->base_url() + "/h", {{"x-device-model", model}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].header("x-device-model"), model);
}

// WinHTTP's own time-outs count per phase and per redirect; the client's
// budget covers the whole chain.
TEST(WinHttpTimeout, CoversEveryRedirect) {
  auto server = testing::HttpTestServer::start();
  for (int i = 0; i < 4; ++i) {
    server->route("/slow" + std::to_string(i),
                  {.status = 302, .headers = {{"Location", "/slow" + std::to_string(i + 1)}}, .delay = 150ms});
  }
  server->route("/slow4", {.body = "late", .delay = 150ms});
  Result<HttpClient> client = HttpClient::create({.timeout = 400ms, .max_body = kMaxBody});
  ASSERT_TRUE(client.ok()) << client.error();
  Result<HttpResponse> r = client->get(server->base_url() + "/slow0", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace velmora::platform
