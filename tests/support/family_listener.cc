#include "tests/support/family_listener.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "native/platform/os_error.h"
#include "native/platform/sockets.h"

namespace velmora::testing {
namespace {

#ifdef _WIN32
using Handle = SOCKET;
constexpr Handle kNoSocket = INVALID_SOCKET;
void close_socket(Handle s) { ::closesocket(s); }
int socket_error() { return ::WSAGetLastError(); }
#else
using Handle = int;
constexpr Handle kNoSocket = -1;
void close_socket(Handle s) { ::close(s); }
int socket_error() { return errno; }
#endif

}  // namespace

FamilyListener::FamilyListener(const platform::SocketAddress& address, std::optional<bool> v6only) {
#ifdef _WIN32
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    error_ = "WSAStartup failed";
    return;
  }
#endif
  sockaddr_storage storage;
  const int length = platform::to_sockaddr(address, &storage);
  const Handle s = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) {
    error_ = "socket: " + platform::os_error_text(socket_error());
    return;
  }
  socket_ = static_cast<std::intptr_t>(s);
  const auto fail = [&](const char* step) { error_ = std::string(step) + ": " + platform::os_error_text(socket_error()); };
#ifndef _WIN32
  // As servers do: a connection of an earlier listener in TIME_WAIT does not
  // keep the port. (On Windows the option would share a port instead.)
  const int reuse = 1;
  if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
    fail("SO_REUSEADDR");
    return;
  }
#endif
  if (v6only) {
    const int value = *v6only ? 1 : 0;
    if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
      fail("IPV6_V6ONLY");
      return;
    }
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    fail("bind");
  } else if (::listen(s, 16) != 0) {
    fail("listen");
  }
}

FamilyListener::~FamilyListener() {
  if (socket_ != -1) close_socket(static_cast<Handle>(socket_));
#ifdef _WIN32
  ::WSACleanup();
#endif
}

platform::SocketAddress ListenerKind::address(std::uint16_t port) const {
  return platform::parse_ip_literal(host, port).value();
}

std::vector<ListenerKind> listener_kinds() {
  return {
      {"IPv4 127.0.0.1", "127.0.0.1", std::nullopt, true},
      {"IPv4 every address", "0.0.0.0", std::nullopt, true},
      {"IPv4 127.0.0.2", "127.0.0.2", std::nullopt, false},
      {"IPv6 every address, IPv6-only", "[::]", true, false},
      {"IPv6 every address, dual-stack", "[::]", false, true},
      {"IPv6 ::1, dual-stack", "[::1]", false, false},
      {"IPv4-mapped 127.0.0.1", "[::ffff:127.0.0.1]", false, true},
      {"IPv4-mapped every address", "[::ffff:0.0.0.0]", false, true},
  };
}

}  // namespace velmora::testing
