// SocketAddress, its conversions and TcpConnection's ownership, the same
// for every OS; close() is the OS's own (see
// native/platform/tcp.h and native/platform/sockets.h).
#include <cstring>
#include <string>

#include "native/platform/sockets.h"

namespace velmora::platform {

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

std::optional<SocketAddress> parse_ip_literal(std::string_view host, std::uint16_t port) {
  SocketAddress literal;
  literal.port = port;
  const std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), literal.bytes.data()) == 1) return literal;
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    const std::string inner = text.substr(1, text.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), literal.bytes.data()) == 1) {
      literal.ipv6 = true;
      return literal;
    }
  }
  return std::nullopt;
}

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

int to_sockaddr(const SocketAddress& a, sockaddr_storage* out) {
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

}  // namespace velmora::platform
