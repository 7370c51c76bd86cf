/*
 * Turns a subscription link into one GET to the service and hands back its JSON or a single error
 * text. Token, API host and address are settled before the HTTP client and the device headers, so
 * a link that fails a check causes no request. The body is parsed before the status is judged,
 * because the same value is the result on 2xx and the source of the error text otherwise.
 */
#include "native/subscription/subscription_overview.h"

#include "native/common/maker.h"
#include "native/common/text.h"
#include "native/common/url.h"
#include "native/platform/http.h"
#include "native/subscription/service_http.h"

namespace velmora {
namespace {

constexpr std::string_view kNoToken = "В Subscription URL отсутствует token";

}  // namespace

std::optional<std::string> overview_api_host(std::string_view host) {
  for (const maker::ApiHostPair& pair : maker::OVERVIEW_API_HOST_TABLE) {
    if (host == pair.subscription_host) return std::string(pair.api_host);
  }
  // Only the first three characters change, so what follows them survives: "sub2.vel.test" gives
  // "bot2.vel.test".
  if (host.starts_with("sub") && host.ends_with(maker::MAKER_ZONE_SUFFIX)) {
    return "bot" + std::string(host.substr(3));
  }
  return std::nullopt;
}

std::string overview_parse_error(std::string_view reader_message) {
  return "Не удалось распарсить overview JSON: " + std::string(reader_message);
}

Result<Json> fetch_subscription_overview(std::string_view subscription_url) {
  const std::string_view link = trim(subscription_url);
  if (link.empty()) return Err("Subscription URL не указан");
  Result<Url> url = parse_url(link);
  if (!url) return Err("Некорректный Subscription URL: " + url.error());
  if (!url->host || url->host->empty()) return Err("В Subscription URL отсутствует host");
  // The host table and the "sub" test compare exact bytes, so "SUB.Vel.TEST" must be lowered first
  // or no API host is found.
  const std::string host = to_lower_ascii(*url->host);

  const std::string token = url_path_token(*url);
  if (token.empty()) return Err(std::string(kNoToken));

  std::optional<std::string> api_host = overview_api_host(host);
  if (!api_host) return Err("Не удалось определить API-хост для Subscription URL: " + host);
  const std::optional<std::string> address =
      service_address(*api_host, "/api/desktop/subscription-overview/", token);
  if (!address) return Err(std::string(kNoToken));

  Result<platform::HttpClient> client = platform::HttpClient::create(
      {.timeout = SUBSCRIPTION_HTTP_TIMEOUT, .max_body = OVERVIEW_MAX_BODY});
  if (!client) return Err("Не удалось создать HTTP client: " + client.error());
  std::vector<platform::HttpHeader> headers;
  add_device_headers(headers);
  Result<platform::HttpResponse> response = client->get(*address, headers);
  if (!response) return Err("Не удалось запросить overview подписки: " + response.error());

  const int status = response->status;
  if (!response->body) return Err("Не удалось прочитать ответ overview API: " + response->body.error());
  const std::string body = decode_utf8_lossy(*response->body);

  Result<Json> value = parse_json(body);
  // An empty 200 or a 204 also lands here and fails as unparsable, because an empty text is no
  // JSON.
  if (status >= 200 && status <= 299) {
    if (!value) return Err(overview_parse_error(value.error()));
    return *value;
  }
  const std::string prefix = "Overview API вернул HTTP " + http_status_text(status) + ": ";
  if (!value) return Err(prefix + body);
  if (value->is_object()) {
    auto detail = value->find("detail");
    // A text in "detail" replaces the whole message, without the status prefix, even when it is
    // empty; a list there falls through to the compact form.
    if (detail != value->end() && detail->is_string()) return Err(detail->get<std::string>());
  }
  Result<std::string> compact = to_compact_json(*value);
  if (!compact) return compact.err();
  return Err(prefix + *compact);
}

}  // namespace velmora
