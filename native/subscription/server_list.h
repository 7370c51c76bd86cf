// The server list that the interface shows and the latency probes behind
// measure_server_pings. Every call reads settings.json and downloads the
// subscription again; only a connection falls back on the list of the last
// successful download when the download fails.
//
// Thread rules: thread-safe; every function blocks its calling thread (the
// bridge's network thread, or the command thread for start_vpn). The probes
// of one call run on up to PING_PARALLEL_PROBES threads at once, the calling
// thread among them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

inline constexpr std::chrono::nanoseconds PING_CONNECT_TIMEOUT{1'500'000'000};
// How many servers are probed at once: a list of servers that do not
// answer takes one time-out per this many of them, not one per server.
inline constexpr std::size_t PING_PARALLEL_PROBES = 16;

struct ServerListItem {
  std::string id;
  std::string name;
  std::string flag;
  std::string ping;

  friend bool operator==(const ServerListItem&, const ServerListItem&) = default;
};
const RecordSpec<ServerListItem>& record_spec(const ServerListItem*);

struct ServerPing {
  std::string id;
  std::string ping;  // "<n> ms", "timeout" or "dns err"

  friend bool operator==(const ServerPing&, const ServerPing&) = default;
};
const RecordSpec<ServerPing>& record_spec(const ServerPing*);

// The saved subscription link's profiles; a blank link gives an empty list
// without any request. Settings and download errors pass through unchanged.
// A successful download's list is remembered, with its link, for the rest
// of the program run (in memory only).
[[nodiscard]] Result<std::vector<VlessProfile>> load_servers();

// What a connection chooses its server from.
struct ServersToConnect {
  std::vector<VlessProfile> profiles;
  // Set when the download failed (its error text) and `profiles` is the
  // remembered list of the last successful download of the same link.
  std::optional<std::string> download_error;
};

// load_servers, except that a failed download (primary and fallback, or a
// body that does not parse) falls back on the remembered list of the same
// link: the subscription host may be out of reach while the servers work.
// Without one, and for settings errors, the error passes through unchanged.
[[nodiscard]] Result<ServersToConnect> load_servers_to_connect();

// Command bodies; the same steps and result.
[[nodiscard]] Result<std::vector<ServerListItem>> get_servers();
[[nodiscard]] Result<std::vector<ServerListItem>> refresh_subscription();

std::vector<ServerListItem> collect_server_list_items(const std::vector<VlessProfile>& profiles);

// The fastest TCP accept over all of the host's addresses, tried in order.
std::string measure_tcp_ping(std::string_view host, std::uint16_t port, std::chrono::nanoseconds timeout);

ServerPing ping_result_for_server(const VlessProfile& profile);

// The command body: load_servers, then one probe per server, run
// concurrently; the results in list order.
[[nodiscard]] Result<std::vector<ServerPing>> measure_server_pings();

// Compact JSON of one record, keys in declaration order.
[[nodiscard]] Result<std::string> serialize_server_list_item(const ServerListItem& item);
[[nodiscard]] Result<std::string> serialize_server_ping(const ServerPing& ping);

}  // namespace velmora
