// The devserver tests' client: one request sent as written to
// 127.0.0.1:port, the whole answer read until the server closes. Test-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora::devserver {

struct RawAnswer {
  int status = 0;  // 0: no HTTP answer
  std::string body;
};

// `head` is the request line and headers, each ending in CR LF.
inline RawAnswer exchange(std::uint16_t port, const std::string& head, const std::string& body = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = head + "\r\n" + body;
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  RawAnswer out;
  if (!answer.starts_with("HTTP/1.1 ")) return out;
  out.status = std::stoi(answer.substr(9, 3));
  const size_t end = answer.find("\r\n\r\n");
  if (end != std::string::npos) out.body = answer.substr(end + 4);
  return out;
}

}  // namespace velmora::devserver
