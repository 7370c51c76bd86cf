// What the rule of tcp_listeners.h (tcp_listeners.cc, shared) takes from
// each system: the listening TCP sockets on one port. Included by
// tcp_listeners.cc and the OS implementations only.
//
// Thread rules: any thread; every call reads the system's tables afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "native/common/result.h"
#include "native/platform/tcp.h"

namespace velmora::platform {

enum class ListenerOwner {
  kGiven,    // the process asked about
  kOther,    // another process
  kUnnamed,  // the system names none (Wine)
};

struct Listener {
  SocketAddress local;  // the address it is bound to, with the port
  ListenerOwner owner;
};

// Every TCP listener on `port`, of either family, with its owner as seen
// from `pid` (every owner is another's without it).
[[nodiscard]] Result<std::vector<Listener>> listeners_on_port(std::uint16_t port,
                                                             std::optional<std::uint32_t> pid);

}  // namespace velmora::platform
