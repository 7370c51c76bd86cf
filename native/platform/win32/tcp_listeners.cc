// Listeners and their owners from the TCP tables (see
// native/platform/tcp_listeners.h).
#include <winsock2.h>
#include <ws2tcpip.h>
// After the Winsock headers.
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "native/platform/os_error.h"
#include "native/platform/tcp_listeners_common.h"

namespace velmora::platform {

namespace {

// One family's table of listeners with their owning process ids.
Result<std::vector<char>> listener_table(ULONG family) {
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD rc = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return buffer;
    // The table may grow between the two calls.
    if (rc != ERROR_INSUFFICIENT_BUFFER) return Err(os_error_text(static_cast<int>(rc)));
    buffer.resize(std::max<std::size_t>(size, buffer.size()) * 2);
  }
}

ListenerOwner owner_of(DWORD owner, std::optional<std::uint32_t> pid) {
  constexpr DWORD kNoOwner = 0;
  if (!pid) return ListenerOwner::kOther;
  if (owner == kNoOwner) return ListenerOwner::kUnnamed;
  return owner == *pid ? ListenerOwner::kGiven : ListenerOwner::kOther;
}

}  // namespace

Result<std::vector<Listener>> listeners_on_port(std::uint16_t port, std::optional<std::uint32_t> pid) {
  std::vector<Listener> listeners;
  const DWORD wanted_port = ::htons(port);

  auto v4 = listener_table(AF_INET);
  if (!v4) return v4.err();
  const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
  for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table4->table[i];
    if (row.dwLocalPort != wanted_port) continue;
    Listener l{SocketAddress{}, owner_of(row.dwOwningPid, pid)};
    std::memcpy(l.local.bytes.data(), &row.dwLocalAddr, 4);
    l.local.port = port;
    listeners.push_back(l);
  }

  // Without IPv6 there is no table to read.
  if (auto v6 = listener_table(AF_INET6)) {
    const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
      if (row.dwLocalPort != wanted_port) continue;
      Listener l{SocketAddress{}, owner_of(row.dwOwningPid, pid)};
      l.local.ipv6 = true;
      std::memcpy(l.local.bytes.data(), row.ucLocalAddr, 16);
      l.local.port = port;
      l.local.scope_id = row.dwLocalScopeId;
      listeners.push_back(l);
    }
  }
  return listeners;
}

}  // namespace velmora::platform
