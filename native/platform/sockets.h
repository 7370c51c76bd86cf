// What the host and the win32 socket code share: the system's socket types
// (BSD sockets or Winsock) and the conversions between them and
// SocketAddress. Included by the OS implementations of tcp.h and by the
// tests' own listeners only.
//
// Thread rules: pure functions.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string_view>

#include "native/platform/tcp.h"

namespace velmora::platform {

// An IPv4 address in dotted decimal or an IPv6 address in square brackets,
// which resolve_tcp takes without asking the resolver; nullopt otherwise.
std::optional<SocketAddress> parse_ip_literal(std::string_view host, std::uint16_t port);

// An AF_INET or AF_INET6 address as SocketAddress.
SocketAddress from_sockaddr(const sockaddr* sa);

// SocketAddress into `out`; returns the length of the filled address.
int to_sockaddr(const SocketAddress& address, sockaddr_storage* out);

}  // namespace velmora::platform
