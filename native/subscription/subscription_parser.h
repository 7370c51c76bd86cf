// The subscription's three forms, tried in a fixed order: a JSON payload
// (which may carry a rule pack, stored at once as the active pack), plain
// text with one vless:// link per line, and that text in base64.
//
// Thread rules: pure apart from the rule pack a JSON payload carries; no
// state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

// One server of the JSON form. Optional members distinguish absent (or null)
// from an empty text.
struct DesktopSubscriptionServer {
  std::optional<std::string> id;
  std::string name;
  std::optional<std::string> flag;
  std::optional<std::string> ping;
  std::string server;
  std::optional<std::uint16_t> serverPort;
  std::string uuid;
  std::optional<std::string> flow;
  std::optional<std::string> security;
  std::optional<std::string> sni;
  std::optional<std::string> fingerprint;
  std::optional<std::string> publicKey;
  std::optional<std::string> shortId;
};
const RecordSpec<DesktopSubscriptionServer>& record_spec(const DesktopSubscriptionServer*);

// The whole body: the profiles in subscription order, or the one error text
// of the first failure (no partial list).
[[nodiscard]] Result<std::vector<VlessProfile>> parse_subscription_body(std::string_view body);

[[nodiscard]] Result<VlessProfile> profile_from_json_server(DesktopSubscriptionServer server,
                                                            std::size_t position);

// The text whose lines hold the links: the text itself when it holds
// "vless://", else its standard or URL-safe base64 decoding.
[[nodiscard]] Result<std::string> decode_subscription_text(std::string_view trimmed_body);

[[nodiscard]] Result<VlessProfile> parse_vless_url(std::string_view line, std::size_t position);

}  // namespace velmora
