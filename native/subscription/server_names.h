// Server ids, country flags and the built-in table of the maker's known
// nodes: the texts a subscription may leave out.
//
// Thread rules: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

inline constexpr std::string_view UNKNOWN_FLAG = "SV";
inline constexpr std::string_view UNKNOWN_PING = "\u2014";

struct KnownServer {
  std::string id;
  std::string flag;
  std::string ping;  // a preset text, never measured
  std::string host;

  friend bool operator==(const KnownServer&, const KnownServer&) = default;
};

// The table, in its fixed order: netherlands, amsterdam, finland, germany.
std::vector<KnownServer> known_servers();

// The first entry whose host equals `host` ignoring ASCII letter case; the
// host is compared as given (no trimming, no trailing-dot removal).
std::optional<KnownServer> find_known_server(const std::vector<KnownServer>& servers,
                                             std::string_view host);
std::optional<KnownServer> known_server_for_host(std::string_view host);

// A non-empty id stem of a-z, 0-9 and single inner "-"; "server" when the
// name has no ASCII letter or digit.
std::string server_slug(std::string_view name);

// {flag, ping}: the known node's, else a flag from keywords in the name and
// host with UNKNOWN_PING.
std::pair<std::string, std::string> guess_flag_and_ping(std::string_view name, std::string_view host);

}  // namespace velmora
