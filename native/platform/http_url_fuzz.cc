// Reads any bytes as a request's URL: whatever the reading accepts must name
// the same server to libcurl as to our URL parser. A disagreement is refused
// at sending (safe), but it would refuse a link that should work, so the
// fuzzer reports it. Host only (libcurl).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/platform/host/curl_url.h"
#include "native/platform/http_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (bool https_only : {false, true}) {
    velmora::Result<velmora::Url> url = velmora::platform::request_url(input, https_only);
    if (!url) continue;
    if (url->scheme != "http" && url->scheme != "https") std::abort();
    if (https_only && url->scheme != "https") std::abort();
    velmora::Result<velmora::platform::CurlUrl> handle = velmora::platform::curl_url_of(*url);
    if (!handle && std::string_view(handle.error()).starts_with("the HTTP client reads another server")) std::abort();
  }
  return 0;
}
