// One blocking HTTP(S) GET at a time: the client behind the subscription,
// subscription-status and rule-pack requests.
//
// Contract for every implementation (host: libcurl; win32: WinHTTP):
// - No proxy of any kind: neither the system proxy settings (which the program
//   itself points at the local engine) nor proxy environment variables.
// - Only absolute http:// and https:// URLs (https:// alone for a client made
//   `https_only`), for the request and for redirects; other schemes and
//   scheme-less texts ("host/path", which some clients would guess a scheme
//   for) fail at sending. Redirects are followed, at most 10 in a row.
// - The request goes where native/common/url.h's WHATWG parser reads the
//   text: its serialisation is sent, and a text it refuses fails at sending,
//   so no other parser's reading of a link decides the host.
// - A body longer than `max_body` is not read further: HttpResponse::body is
//   then Err (http_body_limit_error's text).
// - HTTPS is verified against the platform's certificate store with the
//   platform's chain and host-name checks; nothing is switched off.
// - The client adds the Host header and "Accept: */*" by itself, no
//   User-Agent of its own, no cookies; the caller's headers are appended as
//   given (names are sent as written, in the given order).
// - A header name or value that cannot be sent (a value with a control
//   character other than tab, CR/LF included; an empty or non-token name)
//   fails the request at sending; nothing is sent then.
// - `timeout` bounds each request as a whole: connect, TLS, response headers
//   and body. When it runs out the request fails with the client's time-out
//   text.
// - Errors are the client's own texts (libcurl's or the system's message);
//   callers put their own prefix in front.
// - get() returns Err (a sending error) when no final response arrived: bad
//   URL, resolution, connect or TLS failure, time-out or a broken connection
//   before the final response's headers, a failed redirect. Once the final
//   response's status line and headers have arrived, get() returns the
//   response, and a failure while reading its body (connection lost, time-out)
//   lands in HttpResponse::body as Err.
//
// Thread rules: a client belongs to the thread that uses it; get() blocks that
// thread until the exchange ends. set_http_test_routing() is process-wide and
// must be called before any client is created.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  int status = 0;
  // The reason phrase as the server sent it (empty for HTTP/2 and when the
  // server sent none). Callers that show a status use the standard phrase.
  std::string reason;
  // The raw body bytes, or the client's error text when reading it failed.
  Result<std::string> body = std::string();
};

// What one client may do; each caller sets them by its purpose.
struct HttpClientOptions {
  std::chrono::milliseconds timeout{};
  std::size_t max_body = 0;  // bytes
  bool https_only = false;
};

class HttpClient {
 public:
  // Fails only when the platform cannot set up a client at all.
  [[nodiscard]] static Result<HttpClient> create(const HttpClientOptions& options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // One GET without a body; `headers` are appended to the client's own.
  [[nodiscard]] Result<HttpResponse> get(std::string_view url, const std::vector<HttpHeader>& headers);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Test-only redirection, so that tests speak real HTTP(S) to servers on
// 127.0.0.1 under the production host names. The shipped program never sets
// it. The host implementation honours every field; the win32 implementation
// honours `timeout` and `plain_http` and may ignore `connect_to` and `ca_file`
// (tests that need them run on the host only).
struct HttpConnectTo {
  std::string host;       // as written in the URL, e.g. "api.velmora.example"
  std::uint16_t port = 0; // 443 for https:// without a port
  std::string to_host;    // "127.0.0.1"
  std::uint16_t to_port = 0;
};

struct HttpTestRouting {
  std::vector<HttpConnectTo> connect_to;
  // One PEM file of extra trusted roots (the tests' own CA); empty for none.
  // A file that cannot be read fails HttpClient::create().
  std::string ca_file;
  // Replaces every client's time-out, so tests need not wait the real ones.
  std::optional<std::chrono::milliseconds> timeout;
  // Lets https-only clients use http:// too (the Windows tests' servers speak
  // no TLS).
  bool plain_http = false;
};

void set_http_test_routing(HttpTestRouting routing);

// The read error of a body longer than `max_body` bytes.
std::string http_body_limit_error(std::size_t max_body);

}  // namespace velmora::platform
