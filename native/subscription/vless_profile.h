// VlessProfile: one usable server of the subscription, from either of its
// forms (JSON payload or vless:// link). Produced by the subscription parser,
// read by the server list, the latency probes and the engine configuration
// writers.
//
// Thread rules: a plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

inline constexpr std::uint16_t DEFAULT_JSON_SERVER_PORT = 8443;
inline constexpr std::uint16_t DEFAULT_VLESS_PORT = 443;
inline constexpr const char* DEFAULT_SECURITY = "reality";

struct VlessProfile {
  std::string id;        // not unique: two servers may share one
  std::string name;
  std::string flag;
  std::string ping;      // the text the list shows before a probe
  std::string server;    // host name or address, as the subscription gave it
  std::uint16_t serverPort = 0;
  std::string uuid;
  std::string security;  // "reality" unless the subscription says otherwise
  // Absent and present-but-empty differ: the engine writers rely on it.
  std::optional<std::string> flow;
  std::optional<std::string> sni;
  std::optional<std::string> fingerprint;
  std::optional<std::string> publicKey;
  std::optional<std::string> shortId;

  friend bool operator==(const VlessProfile&, const VlessProfile&) = default;
};

}  // namespace velmora
