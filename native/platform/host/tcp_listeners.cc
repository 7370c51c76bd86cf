// Listeners from /proc/net/tcp and tcp6, owners from /proc/<pid>/fd (see
// native/platform/tcp_listeners.h).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "native/platform/os_error.h"
#include "native/platform/tcp_listeners_common.h"

namespace velmora::platform {

namespace {

constexpr std::string_view kListenState = "0A";

// An address as the kernel prints it: 32-bit words in hex, each in the
// machine's byte order (8 digits for IPv4, 32 for IPv6).
std::optional<SocketAddress> parse_address(std::string_view hex, std::uint16_t port) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  SocketAddress address;
  address.ipv6 = hex.size() == 32;
  address.port = port;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    const std::string word_text(hex.substr(at, 8));
    char* end = nullptr;
    const std::uint32_t word = static_cast<std::uint32_t>(std::strtoul(word_text.c_str(), &end, 16));
    if (end != word_text.c_str() + 8) return std::nullopt;
    std::memcpy(address.bytes.data() + at / 2, &word, 4);
  }
  return address;
}

struct Row {
  SocketAddress local;
  std::string socket;  // "socket:[<inode>]", as a descriptor's link reads
};

// Adds the listeners on `port` from one table.
Status read_listeners(const char* table, std::uint16_t port, std::vector<Row>& rows) {
  std::ifstream in(table);
  if (!in) {
    // A kernel without IPv6 has no tcp6 table.
    if (errno == ENOENT) return Ok();
    return Err(std::string(table) + ": " + os_error_text(errno));
  }
  std::string line;
  std::getline(in, line);  // the column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != kListenState) continue;
    const std::size_t colon = local.find(':');
    if (colon == std::string::npos) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
    if (auto address = parse_address(std::string_view(local).substr(0, colon), port)) {
      rows.push_back({*address, "socket:[" + inode + "]"});
    }
  }
  return Ok();
}

// The sockets among the process's open descriptors, as their links read.
std::set<std::string> process_sockets(std::uint32_t pid) {
  std::set<std::string> sockets;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, ec)) {
    std::error_code link_error;
    const auto target = std::filesystem::read_symlink(fd.path(), link_error);
    if (!link_error && target.native().starts_with("socket:")) sockets.insert(target.native());
  }
  return sockets;
}

}  // namespace

Result<std::vector<Listener>> listeners_on_port(std::uint16_t port, std::optional<std::uint32_t> pid) {
  std::vector<Row> rows;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (Status s = read_listeners(table, port, rows); !s) return s.err();
  }
  const std::set<std::string> own = pid && !rows.empty() ? process_sockets(*pid) : std::set<std::string>();
  std::vector<Listener> listeners;
  for (const Row& row : rows) {
    listeners.push_back({row.local, own.contains(row.socket) ? ListenerOwner::kGiven : ListenerOwner::kOther});
  }
  return listeners;
}

}  // namespace velmora::platform
