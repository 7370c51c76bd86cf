#include "native/subscription/server_list.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "native/common/lock.h"
#include "native/common/text.h"
#include "native/platform/tcp.h"
#include "native/settings/settings.h"
#include "native/subscription/subscription_download.h"

namespace velmora {

const RecordSpec<ServerListItem>& record_spec(const ServerListItem*) {
  static const RecordSpec<ServerListItem> spec("ServerListItem", {
      field("id", &ServerListItem::id, Presence::kRequired),
      field("name", &ServerListItem::name, Presence::kRequired),
      field("flag", &ServerListItem::flag, Presence::kRequired),
      field("ping", &ServerListItem::ping, Presence::kRequired),
  });
  return spec;
}

const RecordSpec<ServerPing>& record_spec(const ServerPing*) {
  static const RecordSpec<ServerPing> spec("ServerPing", {
      field("id", &ServerPing::id, Presence::kRequired),
      field("ping", &ServerPing::ping, Presence::kRequired),
  });
  return spec;
}

namespace {

// The list of the last successful download of this program run, and the
// link it came from. Kept in memory only.
struct LastDownload {
  std::string link;
  std::vector<VlessProfile> profiles;
};

Guarded<std::optional<LastDownload>>& last_download() {
  static Guarded<std::optional<LastDownload>> last;
  return last;
}

// load_servers' steps; `link` gets the trimmed link whose download was
// tried (it stays empty when none was).
Result<std::vector<VlessProfile>> load_saved_link(std::string& link) {
  Result<AppSettings> settings = get_settings();
  if (!settings) return settings.err();
  const std::string_view trimmed = trim(settings->subscriptionUrl);
  if (trimmed.empty()) return std::vector<VlessProfile>{};
  link = std::string(trimmed);
  Result<std::vector<VlessProfile>> profiles = download_subscription(link);
  if (profiles) {
    auto last = last_download().lock();
    *last = LastDownload{link, *profiles};
  }
  return profiles;
}

}  // namespace

Result<std::vector<VlessProfile>> load_servers() {
  std::string link;
  return load_saved_link(link);
}

Result<ServersToConnect> load_servers_to_connect() {
  std::string link;
  Result<std::vector<VlessProfile>> fresh = load_saved_link(link);
  if (fresh) return ServersToConnect{std::move(*fresh), std::nullopt};
  if (link.empty()) return fresh.err();
  auto last = last_download().lock();
  if (last.broken() || !*last || (*last)->link != link) return fresh.err();
  return ServersToConnect{(*last)->profiles, fresh.error()};
}

Result<std::vector<ServerListItem>> get_servers() { return refresh_subscription(); }

Result<std::vector<ServerListItem>> refresh_subscription() {
  Result<std::vector<VlessProfile>> profiles = load_servers();
  if (!profiles) return profiles.err();
  return collect_server_list_items(*profiles);
}

std::vector<ServerListItem> collect_server_list_items(const std::vector<VlessProfile>& profiles) {
  std::vector<ServerListItem> items;
  items.reserve(profiles.size());
  for (const VlessProfile& p : profiles) items.push_back({p.id, p.name, p.flag, p.ping});
  return items;
}

std::string measure_tcp_ping(std::string_view host, std::uint16_t port, std::chrono::nanoseconds timeout) {
  Result<std::vector<platform::SocketAddress>> addresses = platform::resolve_tcp(host, port);
  if (!addresses) return "dns err";
  std::optional<std::chrono::milliseconds> best;
  for (const platform::SocketAddress& address : *addresses) {
    const auto start = std::chrono::steady_clock::now();
    Result<platform::TcpConnection> conn = platform::tcp_connect(address, timeout);
    if (!conn) continue;
    conn->close();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!best || elapsed < *best) best = elapsed;
  }
  if (!best) return "timeout";
  return std::to_string(best->count()) + " ms";
}

ServerPing ping_result_for_server(const VlessProfile& profile) {
  return {profile.id, measure_tcp_ping(profile.server, profile.serverPort, PING_CONNECT_TIMEOUT)};
}

namespace {

// One probe per server, the results in list order.
std::vector<ServerPing> ping_servers(const std::vector<VlessProfile>& profiles) {
  std::vector<ServerPing> pings(profiles.size());
  std::atomic<std::size_t> next{0};
  // Each prober takes the next server not yet taken until none is left.
  const auto probe = [&] {
    for (std::size_t i = next++; i < profiles.size(); i = next++) {
      pings[i] = ping_result_for_server(profiles[i]);
    }
  };
  std::vector<std::thread> probers;
  const std::size_t helpers = std::min(PING_PARALLEL_PROBES, profiles.size());
  try {
    while (probers.size() + 1 < helpers) probers.emplace_back(probe);
  } catch (const std::system_error&) {
    // No further thread: the ones there are, this one included, probe all.
  }
  probe();
  for (std::thread& t : probers) t.join();
  return pings;
}

}  // namespace

Result<std::vector<ServerPing>> measure_server_pings() {
  Result<std::vector<VlessProfile>> profiles = load_servers();
  if (!profiles) return profiles.err();
  return ping_servers(*profiles);
}

Result<std::string> serialize_server_list_item(const ServerListItem& item) {
  return to_compact_json(record_to_json(item));
}

Result<std::string> serialize_server_ping(const ServerPing& ping) {
  return to_compact_json(record_to_json(ping));
}

}  // namespace velmora
