// What the HTTP clients share (see native/platform/http_common.h).
#include "native/platform/http_common.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::platform {
namespace {

std::mutex g_routing_mutex;
HttpTestRouting g_routing;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Status check_header(const HttpHeader& h) {
  if (h.name.empty()) return Err("invalid HTTP header name: empty");
  for (unsigned char c : h.name) {
    if (!is_token_char(c)) return Err("invalid HTTP header name: " + h.name);
  }
  for (unsigned char c : h.value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return Err("invalid HTTP header value for " + h.name);
  }
  return Ok();
}

Result<Url> request_url(std::string_view url, bool https_only) {
  const size_t end = url.find("://");
  std::string scheme(url.substr(0, end == std::string_view::npos ? 0 : end));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "https" && (https_only || scheme != "http")) {
    return Err(std::string(https_only ? "URL without https scheme: " : "URL without http or https scheme: ") +
               std::string(url));
  }
  if (url.find('\0') != std::string_view::npos) return Err("URL contains a NUL character");
  Result<Url> parsed = parse_url(url);
  if (!parsed) return Err("invalid URL: " + parsed.error());
  if (!parsed->host || parsed->host->empty()) return Err("URL without host: " + std::string(url));
  return parsed;
}

Status check_client_reading(const Url& url, std::string_view client_host, std::uint16_t client_port) {
  const std::uint16_t port = url.port.value_or(url.scheme == "https" ? 443 : 80);
  std::string host(client_host);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // An IPv6 address may come back without its brackets.
  if (url.host && url.host->starts_with('[') && !host.starts_with('[')) host = "[" + host + "]";
  if (host != url.host.value_or("") || client_port != port) {
    return Err("the HTTP client reads another server (" + std::string(client_host) + ":" +
               std::to_string(client_port) + ") than " + url.host.value_or("") + ":" + std::to_string(port) + " in " +
               url.href());
  }
  return Ok();
}

std::string http_body_limit_error(std::size_t max_body) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (max_body >= kMiB && max_body % kMiB == 0) {
    return "ответ сервера больше " + std::to_string(max_body / kMiB) + " МиБ";
  }
  return "ответ сервера больше " + std::to_string(max_body) + " байт";
}

void set_http_test_routing(HttpTestRouting routing) {
  std::lock_guard<std::mutex> lock(g_routing_mutex);
  g_routing = std::move(routing);
}

HttpTestRouting current_http_test_routing() {
  std::lock_guard<std::mutex> lock(g_routing_mutex);
  return g_routing;
}

}  // namespace velmora::platform
