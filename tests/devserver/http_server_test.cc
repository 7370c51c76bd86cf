// The devserver answers its own pages only: other Hosts and Origins get 403
// and never reach the handler (the real dispatcher).
#include "tests/devserver/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/devserver/raw_http.h"

namespace velmora::devserver {
namespace {

int status_of(std::uint16_t port, const std::string& head) { return exchange(port, head).status; }

TEST(DevserverHttp, AnswersOnlyItsOwnHostAndOrigin) {
  std::atomic<int> handled{0};
  auto server = HttpServer::listen(0, [&](const HttpRequest&) {
    ++handled;
    return HttpReply{.body = "{}"};
  });
  ASSERT_TRUE(server.ok()) << server.error();
  (*server)->serve_in_background();
  const std::string own = "127.0.0.1:" + std::to_string((*server)->port());

  const std::string accepted[] = {
      "GET / HTTP/1.1\r\nHost: " + own + "\r\n",
      "POST /__bridge HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own + "\r\nContent-Length: 0\r\n",
  };
  for (const std::string& head : accepted) EXPECT_EQ(status_of((*server)->port(), head), 200) << head;
  EXPECT_EQ(handled, 2);

  const std::string refused[] = {
      "GET / HTTP/1.1\r\n",
      "GET / HTTP/1.1\r\nHost: attacker.example:" + std::to_string((*server)->port()) + "\r\n",
      "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string((*server)->port()) + "\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
      "POST /__bridge HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://attacker.example\r\nContent-Length: 0\r\n",
      "POST /__bridge HTTP/1.1\r\nHost: " + own + "\r\nOrigin: null\r\nContent-Length: 0\r\n",
      "POST /__bridge HTTP/1.1\r\nHost: " + own + "\r\nOrigin: https://" + own + "\r\nContent-Length: 0\r\n",
  };
  for (const std::string& head : refused) EXPECT_EQ(status_of((*server)->port(), head), 403) << head;
  EXPECT_EQ(handled, 2);
}

}  // namespace
}  // namespace velmora::devserver
