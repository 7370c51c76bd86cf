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

Status check_url(std::string_view url) {
  const size_t end = url.find("://");
  std::string scheme(url.substr(0, end == std::string_view::npos ? 0 : end));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme != "http" && scheme != "https") return Err("URL without http or https scheme: " + std::string(url));
  if (url.find('\0') != std::string_view::npos) return Err("URL contains a NUL character");
  return Ok();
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
