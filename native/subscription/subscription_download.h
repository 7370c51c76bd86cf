// The subscription download: the user's own link first, then the maker's
// fallback address built from the link's token, one client for both.
//
// Thread rules: blocks the calling thread (up to two request time-outs).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

// The token of the link: its URL path's last segment that is not empty
// (trailing "/" do not count), percent-decoded and trimmed; the link's host
// when its path has no such segment; never its query or fragment. A link
// without a scheme is read as a path ("host/s/tok").
std::string subscription_token(std::string_view link);

// "https://" + SUBSCRIPTION_FALLBACK_API_HOST + "/api/desktop/subscription/" +
// the token as one escaped path segment; nullopt when there is no token.
std::optional<std::string> subscription_fallback_url(std::string_view token);

// The profiles of the first successful response's body. After a successful
// primary request the fallback is never asked, whatever the parse gives.
[[nodiscard]] Result<std::vector<VlessProfile>> download_subscription(std::string_view link);

}  // namespace velmora
