// Who listens on a local TCP port: the proof that the port an engine serves
// on is the engine's own and not another program's that took it first.
//
// Listeners that take connections to 127.0.0.1 count: those bound to
// 127.0.0.1 or to every IPv4 address, and IPv6 ones bound to every address
// or to ::ffff:127.0.0.1. Windows reads the owning process ids from the TCP
// tables (GetExtendedTcpTable), where Wine gives 0 for every owner (no
// listener of Windows has the idle process's id); the host reads
// /proc/net/tcp and tcp6 (of the calling process's network namespace) and
// finds the listening sockets among the process's open descriptors.
//
// Thread rules: any thread; every call reads the system's tables afresh.
#pragma once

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

// Who takes TCP connections to 127.0.0.1:`port`. Without `pid` every
// listener is another's, named or not. Fails with the system's text when the tables cannot
// be read.
[[nodiscard]] Result<PortHolder> loopback_port_holder(std::uint16_t port,
                                                      std::optional<std::uint32_t> pid);

}  // namespace velmora::platform
