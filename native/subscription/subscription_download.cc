#include "native/subscription/subscription_download.h"

#include "native/common/maker.h"
#include "native/common/text.h"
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
  std::string_view t = trim(link);
  while (t.ends_with('/')) t.remove_suffix(1);
  const size_t slash = t.rfind('/');
  if (slash != std::string_view::npos) t.remove_prefix(slash + 1);
  return std::string(trim(t));
}

std::string subscription_fallback_url(std::string_view token) {
  return "https://" + std::string(maker::SUBSCRIPTION_FALLBACK_API_HOST) + "/api/desktop/subscription/" +
         std::string(token);
}

Result<std::vector<VlessProfile>> download_subscription(std::string_view link) {
  Result<platform::HttpClient> client = platform::HttpClient::create(
      {.timeout = SUBSCRIPTION_HTTP_TIMEOUT, .max_body = SUBSCRIPTION_MAX_BODY});
  if (!client) return Err("Не удалось создать HTTP client: " + client.error());

  Result<std::string> body = fetch_text(*client, link, "primary send error: ");
  if (!body) {
    const std::string primary_error = body.error();
    const std::string token = subscription_token(link);
    if (token.empty()) return Err("Не удалось скачать подписку: " + primary_error);
    body = fetch_text(*client, subscription_fallback_url(token), "fallback send error: ");
    if (!body) {
      return Err("Не удалось скачать подписку. primary: " + primary_error + "; fallback: " + body.error());
    }
  }
  return parse_subscription_body(*body);
}

}  // namespace velmora
