// Listeners from /proc/net/tcp and tcp6, owners from /proc/<pid>/fd (see
// native/platform/tcp_listeners.h).
#include "native/platform/tcp_listeners.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "native/platform/os_error.h"

namespace velmora::platform {

namespace {

constexpr std::string_view kListenState = "0A";

// The bytes of an address as the kernel prints them: 32-bit words in hex,
// each in the machine's byte order.
std::optional<std::vector<std::uint8_t>> address_bytes(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    const std::string word_text(hex.substr(at, 8));
    char* end = nullptr;
    const std::uint32_t word = static_cast<std::uint32_t>(std::strtoul(word_text.c_str(), &end, 16));
    if (end != word_text.c_str() + 8) return std::nullopt;
    std::uint8_t raw[4];
    std::memcpy(raw, &word, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  return bytes;
}

// True for an address whose listener takes connections to 127.0.0.1.
bool reaches_loopback(const std::vector<std::uint8_t>& bytes) {
  static const std::vector<std::uint8_t> v4_any(4, 0), v4_loopback{127, 0, 0, 1}, v6_any(16, 0);
  static const std::vector<std::uint8_t> v6_mapped_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  return bytes == v4_any || bytes == v4_loopback || bytes == v6_any || bytes == v6_mapped_loopback;
}

// Adds the socket inodes of the listeners on `port` from one table.
Status read_listeners(const char* table, std::uint16_t port, std::vector<std::string>& inodes) {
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
    auto bytes = address_bytes(std::string_view(local).substr(0, colon));
    if (bytes && reaches_loopback(*bytes)) inodes.push_back("socket:[" + inode + "]");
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

Result<PortHolder> loopback_port_holder(std::uint16_t port, std::optional<std::uint32_t> pid) {
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (Status s = read_listeners(table, port, inodes); !s) return s.err();
  }
  if (inodes.empty()) return PortHolder::kNone;
  if (!pid) return PortHolder::kOther;
  const std::set<std::string> own = process_sockets(*pid);
  for (const auto& inode : inodes) {
    if (!own.contains(inode)) return PortHolder::kOther;
  }
  return PortHolder::kProcess;
}

}  // namespace velmora::platform
