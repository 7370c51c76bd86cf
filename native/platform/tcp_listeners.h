// Who listens on a local TCP port: the proof that the port an engine serves
// on is the engine's own and not another program's that took it first, and
// the start-up's question whether anything serves a proxy left on.
//
// Exactly the listeners that take connections to 127.0.0.1 count: those
// bound to 127.0.0.1 or to every IPv4 address, IPv6 ones bound to the
// IPv4-mapped ::ffff:127.0.0.1 or ::ffff:0.0.0.0, and IPv6 ones bound to
// every address (::) in dual-stack mode; an IPv6-only one on :: (Windows'
// default), on ::1 or on any other address does not. No system's table says
// whether a listener on :: is IPv6-only; one in dual-stack mode cannot share
// its port with an IPv4 listener on 127.0.0.1 or every address, so while
// such a listener is there the ones on :: are IPv6-only, and otherwise a
// connect to 127.0.0.1 tells (the host and Wine list a dual-stack listener
// in the IPv6 table alone).
//
// Windows reads the owning process ids from the TCP tables
// (GetExtendedTcpTable), where Wine gives 0 for every owner (no listener of
// Windows has the idle process's id); the host reads /proc/net/tcp and tcp6
// (of the calling process's network namespace) and finds the listening
// sockets among the process's open descriptors.
//
// Thread rules: any thread; every call reads the system's tables afresh.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "native/common/result.h"

namespace velmora::platform {

enum class PortHolder {
  kNone,     // nothing listens
  kProcess,  // only the given process listens
  kOther,    // some other process listens (alone or beside the given one)
  kUnknown,  // the system names no owner of a listener, and no other process listens
};

// How long the connect that tells a dual-stack listener on :: from an
// IPv6-only one may take; one that accepts nothing in this time counts as
// IPv6-only.
inline constexpr std::chrono::milliseconds DUAL_STACK_PROBE_TIMEOUT{300};

// Who takes TCP connections to 127.0.0.1:`port`. Without `pid` every
// listener is another's, named or not. Fails with the system's text when the
// tables cannot be read.
[[nodiscard]] Result<PortHolder> loopback_port_holder(std::uint16_t port,
                                                      std::optional<std::uint32_t> pid);

}  // namespace velmora::platform
