// FamilyListener: a TCP listener of this process on an address of either
// family, IPv6 ones with IPV6_V6ONLY set as asked; and the kinds of listener
// the port tests go through, each with whether it takes connections to
// 127.0.0.1.
//
//   FamilyListener dual(kind.address(2081), kind.v6only);
//   ASSERT_TRUE(dual.error().empty()) << dual.error();
//
// Thread rules: one thread at a time; the port is listened on until the
// object goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "native/platform/tcp.h"

namespace velmora::testing {

class FamilyListener {
 public:
  FamilyListener(const platform::SocketAddress& address, std::optional<bool> v6only);
  ~FamilyListener();
  FamilyListener(const FamilyListener&) = delete;
  FamilyListener& operator=(const FamilyListener&) = delete;

  // Empty while it listens; otherwise the step that failed and the system's text.
  const std::string& error() const { return error_; }

 private:
  std::intptr_t socket_ = -1;
  std::string error_;
};

struct ListenerKind {
  std::string name;
  std::string host;             // an address as resolve_tcp takes it: "0.0.0.0", "[::]"
  std::optional<bool> v6only;   // IPv6 only: IPV6_V6ONLY set to this
  bool takes_loopback;          // whether connections to 127.0.0.1 reach it

  platform::SocketAddress address(std::uint16_t port) const;
};

// IPv4 on 127.0.0.1, on every address and on 127.0.0.2; IPv6 on every
// address IPv6-only and dual-stack, on ::1, and on the IPv4-mapped
// 127.0.0.1 and every address.
std::vector<ListenerKind> listener_kinds();

}  // namespace velmora::testing
