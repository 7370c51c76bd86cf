// What the HTTP client implementations share: the checks of a caller's
// header, run before sending so that no header can split or end the request,
// and the process-wide test routing. Included by the OS implementations of
// http.h only.
//
// Thread rules: thread-safe.
#pragma once

#include <string_view>

#include "native/common/result.h"
#include "native/platform/http.h"

namespace velmora::platform {

// Err for an empty or non-token name, or a value holding a control character
// other than tab (CR and LF included) or DEL.
Status check_header(const HttpHeader& header);

// Err unless the text starts with "http://" or "https://" (any letter case)
// and holds no NUL: clients that guess a scheme or take C strings would
// otherwise send a request other than the one asked for.
Status check_url(std::string_view url);

// The routing that set_http_test_routing() stored last (empty by default).
HttpTestRouting current_http_test_routing();

}  // namespace velmora::platform
