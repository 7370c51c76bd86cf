#include "native/platform/host/curl_url.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "native/platform/http_common.h"

namespace velmora::platform {
namespace {

struct CurlText {
  char* text = nullptr;
  CurlText() = default;
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl_free(text); }
};

}  // namespace

Result<CurlUrl> curl_url_of(const Url& url) {
  CurlUrl handle(curl_url());
  if (!handle) return Err("out of memory");
  const std::string href = url.href();
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, href.c_str(), 0); code != CURLUE_OK) {
    return Err(std::string(curl_url_strerror(code)) + ": " + href);
  }
  CurlText host, port;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return Err("libcurl reads no server in " + href);
  }
  const unsigned long number = std::strtoul(port.text, nullptr, 10);
  if (Status same = check_client_reading(url, host.text, number <= 65535 ? static_cast<std::uint16_t>(number) : 0);
      !same) {
    return same.err();
  }
  return handle;
}

}  // namespace velmora::platform
