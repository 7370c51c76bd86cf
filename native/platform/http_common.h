// What the HTTP client implementations share: the checks of a caller's
// header, run before sending so that no header can split or end the request,
// the reading of the request's URL, the body limit's text and the
// process-wide test routing. Included by the OS implementations of
// http.h only.
//
// Thread rules: thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "native/common/result.h"
#include "native/common/url.h"
#include "native/platform/http.h"

namespace velmora::platform {

// Err for an empty or non-token name, or a value holding a control character
// other than tab (CR and LF included) or DEL.
Status check_header(const HttpHeader& header);

// The URL a request goes to: the text as native/common/url.h reads it. Err
// unless the text starts with "http://" or "https://" (any letter case;
// "https://" alone when `https_only`) and holds no NUL (clients that guess a
// scheme or take C strings would send another request), and for a text the
// parser refuses.
[[nodiscard]] Result<Url> request_url(std::string_view url, bool https_only);

// Err unless the OS client read the URL's serialisation with the same host
// (ASCII case ignored; IPv6 with or without brackets) and port (the scheme's default when
// none is written) as the parser: no other reading may choose the server.
Status check_client_reading(const Url& url, std::string_view client_host, std::uint16_t client_port);

// The routing that set_http_test_routing() stored last (empty by default).
HttpTestRouting current_http_test_routing();

}  // namespace velmora::platform
