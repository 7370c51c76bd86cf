// The subscription status request: the maker's API host derived from the
// link's host, the link's last path segment as token (sent as one escaped
// segment of the service's path), one GET with the device headers, and the
// service's JSON answer as a generic value.
//
// Thread rules: blocks the calling thread up to the request time-out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/common/json.h"
#include "native/common/result.h"

namespace velmora {

// The API host for a lower-cased link host: the fixed table first, then the
// "sub..." hosts of the maker's zone with "bot" in place of "sub".
std::optional<std::string> overview_api_host(std::string_view host);

std::string overview_parse_error(std::string_view reader_message);

// The service's answer (the dispatcher writes it as compact JSON, keys
// sorted), or the one error text of the first failure.
[[nodiscard]] Result<Json> fetch_subscription_overview(std::string_view subscription_url);

}  // namespace velmora
