// UTF-8 header values leave the WinHTTP client as the caller's bytes: the
// device headers carry the computer's name, which may be Cyrillic.
#include <gtest/gtest.h>

#include "native/platform/http.h"
#include "tests/support/http_test_server.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

TEST(WinHttpHeaders, ValueBytesGoOutUnchanged) {
  auto server = testing::HttpTestServer::start();
  server->route("/h", {.body = "ok"});
  Result<HttpClient> client = HttpClient::create(5s);
  ASSERT_TRUE(client.ok()) << client.error();
  const std::string model = "Desktop/ ПК-Офис";
  Result<HttpResponse> r = client->get(server->base_url() + "/h", {{"x-device-model", model}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].header("x-device-model"), model);
}

}  // namespace
}  // namespace velmora::platform
