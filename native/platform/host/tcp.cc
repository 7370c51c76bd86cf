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

namespace velmora::platform {
namespace {

SocketAddress from_sockaddr(const sockaddr* sa) {
  SocketAddress out;
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out.ipv6 = true;
    std::memcpy(out.bytes.data(), &in6->sin6_addr, 16);
    out.port = ntohs(in6->sin6_port);
    out.scope_id = in6->sin6_scope_id;
  } else {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(out.bytes.data(), &in4->sin_addr, 4);
    out.port = ntohs(in4->sin_port);
  }
  return out;
}

socklen_t to_sockaddr(const SocketAddress& a, sockaddr_storage* out) {
  std::memset(out, 0, sizeof(*out));
  if (a.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, a.bytes.data(), 16);
    in6->sin6_port = htons(a.port);
    in6->sin6_scope_id = a.scope_id;
    return sizeof(sockaddr_in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(out);
  in4->sin_family = AF_INET;
  std::memcpy(&in4->sin_addr, a.bytes.data(), 4);
  in4->sin_port = htons(a.port);
  return sizeof(sockaddr_in);
}

struct AddrinfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

}  // namespace

SocketAddress SocketAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                  std::uint16_t port) {
  SocketAddress out;
  out.bytes[0] = a;
  out.bytes[1] = b;
  out.bytes[2] = c;
  out.bytes[3] = d;
  out.port = port;
  return out;
}

std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof(text));
  std::string host = text;
  if (ipv6) host = "[" + host + (scope_id != 0 ? "%" + std::to_string(scope_id) : "") + "]";
  return host + ":" + std::to_string(port);
}

Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host, std::uint16_t port) {
  SocketAddress literal;
  literal.port = port;
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), literal.bytes.data()) == 1) {
    return std::vector<SocketAddress>{literal};
  }
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    const std::string inner = text.substr(1, text.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), literal.bytes.data()) == 1) {
      literal.ipv6 = true;
      return std::vector<SocketAddress>{literal};
    }
  }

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

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

TcpConnection::~TcpConnection() { close(); }

void TcpConnection::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<TcpConnection> tcp_connect(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  sockaddr_storage storage;
  const socklen_t len = to_sockaddr(address, &storage);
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
