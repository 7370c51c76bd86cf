// libcurl's URL handle for a request: the URL parser's serialisation, handed
// to curl only when curl reads the same server from it, so that curl's own
// reading of a link never decides where a request goes. Host only.
//
// Thread rules: pure functions over values.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "native/common/result.h"
#include "native/common/url.h"

namespace velmora::platform {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Err when curl refuses the serialisation or reads another host or port
// from it (check_client_reading's text).
[[nodiscard]] Result<CurlUrl> curl_url_of(const Url& url);

}  // namespace velmora::platform
