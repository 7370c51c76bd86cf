// Listeners and their owners from the TCP tables (see
// native/platform/tcp_listeners.h).
#include "native/platform/tcp_listeners.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After the Winsock headers.
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "native/platform/os_error.h"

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

}  // namespace

Result<PortHolder> loopback_port_holder(std::uint16_t port, std::optional<std::uint32_t> pid) {
  std::vector<DWORD> owners;
  const DWORD wanted_port = ::htons(port);

  auto v4 = listener_table(AF_INET);
  if (!v4) return v4.err();
  const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
  for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table4->table[i];
    if (row.dwLocalPort != wanted_port) continue;
    if (row.dwLocalAddr == ::htonl(INADDR_LOOPBACK) || row.dwLocalAddr == INADDR_ANY) {
      owners.push_back(row.dwOwningPid);
    }
  }

  // Without IPv6 there is no table to read.
  if (auto v6 = listener_table(AF_INET6)) {
    static const UCHAR any[16] = {};
    static const UCHAR mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = table6->table[i];
      if (row.dwLocalPort != wanted_port) continue;
      if (std::memcmp(row.ucLocalAddr, any, 16) == 0 || std::memcmp(row.ucLocalAddr, mapped_loopback, 16) == 0) {
        owners.push_back(row.dwOwningPid);
      }
    }
  }

  if (owners.empty()) return PortHolder::kNone;
  if (!pid) return PortHolder::kOther;
  constexpr DWORD kNoOwner = 0;
  bool unnamed = false;
  for (DWORD owner : owners) {
    if (owner == kNoOwner) {
      unnamed = true;
    } else if (owner != *pid) {
      return PortHolder::kOther;
    }
  }
  return unnamed ? PortHolder::kUnknown : PortHolder::kProcess;
}

}  // namespace velmora::platform
