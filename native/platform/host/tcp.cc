// POSIX sockets implementation of resolution and timed connects (see
// native/platform/tcp.h).
#include "native/platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "native/platform/os_error.h"
#include "native/platform/sockets.h"

namespace velmora::platform {
namespace {

struct AddrinfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

}  // namespace

Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host, std::uint16_t port) {
  if (auto literal = parse_ip_literal(host, port)) return std::vector<SocketAddress>{*literal};
  const std::string text(host);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(text.c_str(), service.c_str(), &hints, &raw);
  if (rc != 0) return Err(rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);
  std::vector<SocketAddress> out;
  for (addrinfo* ai = raw; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) out.push_back(from_sockaddr(ai->ai_addr));
  }
  if (out.empty()) return Err("no addresses for " + text);
  return out;
}

void TcpConnection::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<TcpConnection> tcp_connect(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  sockaddr_storage storage;
  const socklen_t len = static_cast<socklen_t>(to_sockaddr(address, &storage));
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Err(os_error_text(errno));
  TcpConnection conn(fd);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage), len) == 0) return conn;
  if (errno != EINPROGRESS) return Err(os_error_text(errno));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Err(os_error_text(ETIMEDOUT));
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(os_error_text(errno));
    if (n == 0) continue;  // the loop head reports the time-out
    int so_error = 0;
    socklen_t so_len = sizeof(so_error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len) != 0) return Err(os_error_text(errno));
    if (so_error != 0) return Err(os_error_text(so_error));
    return conn;
  }
}

}  // namespace velmora::platform
