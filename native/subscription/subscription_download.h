// The subscription download: the user's own link first, then the maker's
// fallback address built from the link's token, one client for both.
//
// Thread rules: blocks the calling thread (up to two request time-outs).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

// The raw link trimmed, trailing "/" removed, the text after the last "/",
// trimmed again. No URL parsing: a query or fragment stays in the token.
std::string subscription_token(std::string_view link);

// "https://" + SUBSCRIPTION_FALLBACK_API_HOST + "/api/desktop/subscription/" + token.
std::string subscription_fallback_url(std::string_view token);

// The profiles of the first successful response's body. After a successful
// primary request the fallback is never asked, whatever the parse gives.
[[nodiscard]] Result<std::vector<VlessProfile>> download_subscription(std::string_view link);

}  // namespace velmora
