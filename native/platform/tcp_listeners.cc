// Which listeners take connections to 127.0.0.1, the same for every system
// (see native/platform/tcp_listeners.h).
#include "native/platform/tcp_listeners.h"

#include <algorithm>
#include <vector>

#include "native/platform/tcp.h"
#include "native/platform/tcp_listeners_common.h"

namespace velmora::platform {

namespace {

enum class Reach {
  kLoopback,     // takes connections to 127.0.0.1
  kIfDualStack,  // IPv6 on every address: takes them unless IPv6-only
  kElsewhere,
};

Reach reach_of(const SocketAddress& local) {
  const auto& b = local.bytes;
  const auto loopback_or_any = [&](std::size_t at) {
    return (b[at] == 127 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 1) ||
           (b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 0);
  };
  const auto zero = [](std::uint8_t x) { return x == 0; };
  if (!local.ipv6) return loopback_or_any(0) ? Reach::kLoopback : Reach::kElsewhere;
  if (std::all_of(b.begin(), b.end(), zero)) return Reach::kIfDualStack;
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, zero) && b[10] == 0xff && b[11] == 0xff;
  return mapped && loopback_or_any(12) ? Reach::kLoopback : Reach::kElsewhere;
}

}  // namespace

Result<PortHolder> loopback_port_holder(std::uint16_t port, std::optional<std::uint32_t> pid) {
  Result<std::vector<Listener>> listeners = listeners_on_port(port, pid);
  if (!listeners) return listeners.err();
  std::vector<ListenerOwner> takers, dual_stack_if_any;
  for (const Listener& l : *listeners) {
    switch (reach_of(l.local)) {
      case Reach::kLoopback: takers.push_back(l.owner); break;
      case Reach::kIfDualStack: dual_stack_if_any.push_back(l.owner); break;
      case Reach::kElsewhere: break;
    }
  }
  if (takers.empty() && !dual_stack_if_any.empty() &&
      tcp_connect(SocketAddress::ipv4(127, 0, 0, 1, port), DUAL_STACK_PROBE_TIMEOUT).ok()) {
    takers = dual_stack_if_any;
  }
  if (takers.empty()) return PortHolder::kNone;
  if (!pid) return PortHolder::kOther;
  bool unnamed = false;
  for (ListenerOwner owner : takers) {
    if (owner == ListenerOwner::kOther) return PortHolder::kOther;
    if (owner == ListenerOwner::kUnnamed) unnamed = true;
  }
  return unnamed ? PortHolder::kUnknown : PortHolder::kProcess;
}

}  // namespace velmora::platform
