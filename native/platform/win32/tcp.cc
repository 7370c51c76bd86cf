// Winsock implementation of resolution and timed connects (see
// native/platform/tcp.h).
#include "native/platform/tcp.h"

#include "native/platform/os_error.h"
#include "native/platform/sockets.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {
namespace {

// Winsock is started once for the process and never cleaned up.
Status ensure_winsock() {
  static const int rc = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return Err(os_error_text(rc));
  return Ok();
}

Err wsa_error() { return Err(os_error_text(::WSAGetLastError())); }

}  // namespace

Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host, std::uint16_t port) {
  if (auto literal = parse_ip_literal(host, port)) return std::vector<SocketAddress>{*literal};
  // Windows answers an empty name with the machine's own addresses.
  if (host.empty()) return Err(os_error_text(WSAHOST_NOT_FOUND));
  if (auto s = ensure_winsock(); !s) return s.err();

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* list = nullptr;
  const std::wstring service = std::to_wstring(port);
  const int rc = ::GetAddrInfoW(win32::widen(host).c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return Err(os_error_text(rc));
  std::vector<SocketAddress> out;
  for (ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) out.push_back(from_sockaddr(ai->ai_addr));
  }
  ::FreeAddrInfoW(list);
  if (out.empty()) return Err(os_error_text(WSANO_DATA));
  return out;
}

void TcpConnection::close() {
  if (handle_ != -1) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = -1;
}

Result<TcpConnection> tcp_connect(const SocketAddress& address, std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return Err(os_error_text(WSAETIMEDOUT));
  if (auto s = ensure_winsock(); !s) return s.err();
  sockaddr_storage storage;
  const int len = to_sockaddr(address, &storage);
  const SOCKET s = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return wsa_error();
  TcpConnection conn(static_cast<std::intptr_t>(s));

  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return wsa_error();
  if (::connect(s, reinterpret_cast<const sockaddr*>(&storage), len) == 0) return conn;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return wsa_error();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Err(os_error_text(WSAETIMEDOUT));
    // A failed connect shows in the exception set, a finished one in the write set.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(left.count() / 1000000), static_cast<long>(left.count() % 1000000)};
    const int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n == SOCKET_ERROR) return wsa_error();
    if (n == 0) continue;  // the loop head reports the time-out
    if (FD_ISSET(s, &failed)) {
      int so_error = 0;
      int so_len = sizeof(so_error);
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &so_len) != 0) return wsa_error();
      return Err(os_error_text(so_error != 0 ? so_error : WSAECONNREFUSED));
    }
    return conn;
  }
}

}  // namespace velmora::platform
