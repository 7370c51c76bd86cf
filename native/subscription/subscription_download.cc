#include "native/subscription/subscription_download.h"

#include "native/common/maker.h"
#include "native/common/text.h"
#include "native/common/url.h"
#include "native/platform/http.h"
#include "native/subscription/service_http.h"
#include "native/subscription/subscription_parser.h"

namespace velmora {
namespace {

// One GET with the device headers: the body text, or the error part of the
// download's message.
Result<std::string> fetch_text(platform::HttpClient& client, std::string_view url,
                               std::string_view send_error_prefix) {
  std::vector<platform::HttpHeader> headers;
  add_device_headers(headers);
  Result<platform::HttpResponse> response = client.get(url, headers);
  if (!response) return Err(std::string(send_error_prefix) + response.error());
  return read_response_text(std::move(*response));
}

}  // namespace

std::string subscription_token(std::string_view link) {
  // The user may leave out "https://": such a link is read relative to a web
  // address, so its path's last segment is still the token.
  static const Url kBase = parse_url("https://velmora.invalid/").value();
  Result<Url> url = parse_url(trim(link), &kBase);
  if (!url) return "";
  while (!url->path.empty() && url->path.back().empty()) url->path.pop_back();
  // A link of a host alone ("https://sub.example/") names its subscription by
  // that host. The base's host is reserved, so only a link's own host counts.
  if (url->path.empty() && !url->opaque_path && url->host != kBase.host) return url->host.value_or("");
  return url_path_token(*url);
}

std::optional<std::string> subscription_fallback_url(std::string_view token) {
  return service_address(maker::SUBSCRIPTION_FALLBACK_API_HOST, "/api/desktop/subscription/", token);
}

Result<std::vector<VlessProfile>> download_subscription(std::string_view link) {
  Result<platform::HttpClient> client = platform::HttpClient::create(
      {.timeout = SUBSCRIPTION_HTTP_TIMEOUT, .max_body = SUBSCRIPTION_MAX_BODY});
  if (!client) return Err("Не удалось создать HTTP client: " + client.error());

  Result<std::string> body = fetch_text(*client, link, "primary send error: ");
  if (!body) {
    const std::string primary_error = body.error();
    const std::optional<std::string> fallback = subscription_fallback_url(subscription_token(link));
    if (!fallback) return Err("Не удалось скачать подписку: " + primary_error);
    body = fetch_text(*client, *fallback, "fallback send error: ");
    if (!body) {
      return Err("Не удалось скачать подписку. primary: " + primary_error + "; fallback: " + body.error());
    }
  }
  return parse_subscription_body(*body);
}

}  // namespace velmora
