// Host-name resolution and TCP connects with a time-out: latency probes and
// the wait for an engine's local port.
//
// SocketAddress is plain data (no OS types) so core code can hold, compare
// and print addresses. Connecting needs no data exchange: a TcpConnection is
// only proof that the peer accepted, and closes when dropped.
//
// Thread rules: every function blocks its calling thread; no shared state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora::platform {

struct SocketAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four
  std::uint16_t port = 0;
  std::uint32_t scope_id = 0;            // IPv6 zone, 0 for none

  static SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                            std::uint16_t port);
  // "1.2.3.4:80" or "[::1]:80".
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// Resolves `host` for TCP on `port`. An IPv4 address in dotted decimal or an
// IPv6 address in square brackets is taken as that one address without asking
// the resolver; any other text goes to the system's resolver, which gives all
// its IPv4 and IPv6 addresses in its own order. Err carries the resolver's
// message; an empty list is never returned as success.
[[nodiscard]] Result<std::vector<SocketAddress>> resolve_tcp(std::string_view host,
                                                             std::uint16_t port);

class TcpConnection {
 public:
  TcpConnection() = default;
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  bool is_open() const { return handle_ >= 0; }
  void close();

 private:
  friend Result<TcpConnection> tcp_connect(const SocketAddress&, std::chrono::nanoseconds);
  explicit TcpConnection(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

// Opens a TCP connection, giving up after `timeout`. Refusal fails at once.
// Err carries the system's error text (time-out: the system's ETIMEDOUT text).
[[nodiscard]] Result<TcpConnection> tcp_connect(const SocketAddress& address,
                                                std::chrono::nanoseconds timeout);

}  // namespace velmora::platform
