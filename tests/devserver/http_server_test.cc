// The devserver answers its own pages only: other Hosts and Origins get 403
// and never reach the handler (the real dispatcher).
#include "tests/devserver/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace velmora::devserver {
namespace {

// One raw request to 127.0.0.1:port; the status code of the answer.
int status_of(std::uint16_t port, const std::string& head) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = head + "\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST(DevserverHttp, AnswersOnlyItsOwnHostAndOrigin) {
  std::atomic<int> handled{0};
  auto server = HttpServer::listen(0, [&](const HttpRequest&) {
    ++handled;
    return HttpReply{.body = "{}"};
  });
  ASSERT_TRUE(server.ok()) << server.error();
  std::thread([s = server->get()] { s->serve(); }).detach();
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
