// A scripted HTTP/1.1 and HTTPS server on 127.0.0.1 for tests, plus the test
// CA that makes the program's real certificate checks accept it.
//
// Usage:
//   auto server = HttpTestServer::start();            // plain HTTP
//   server->route("/sub/abc", {.status = 404});
//   server->route("/api/desktop/subscription/abc", {.body = "vless://..."});
//   ... request http://127.0.0.1:<server->port()>/sub/abc ...
//   server->requests();                               // what arrived, in order
//
// HTTPS under production host names (host only, VELMORA_TEST_HAS_TLS is 1):
//   auto server = HttpTestServer::start_tls({"sub.velmora.example", "bot.vel.test"});
//   route_hosts_to(*server, {"sub.velmora.example", "bot.vel.test"});
//   ... https://sub.velmora.example/... now reaches the server, verified
//       against the test CA by the real client ...
//   clear_http_test_routing();                         // in TearDown
// route_hosts_to() sets the process-wide platform::set_http_test_routing()
// (connect-to map for port 443, the CA file, an optional short time-out).
//
// Routes match the request target exactly (path with query); when none does,
// the path alone is tried; else the answer is 404 with an empty body. Every
// connection gets one response and is closed ("Connection: close").
//
// Under mingw/Wine the server is plain HTTP over Winsock; start_tls() is not
// available there (the HTTPS tests are host-only).
//
// Thread rules: the server runs an accept thread and one thread per
// connection; route(), requests() and the destructor may be called from any
// test thread. The destructor stops everything, also scripted delays.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/common/result.h"
#include "native/platform/http.h"

namespace velmora::testing {

#ifdef VELMORA_TEST_TLS
inline constexpr bool VELMORA_TEST_HAS_TLS = true;
#else
inline constexpr bool VELMORA_TEST_HAS_TLS = false;
#endif

struct ScriptedResponse {
  int status = 200;
  std::string reason;  // "" sends the standard phrase ("OK" for unknown codes)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before the status line (a hanging server).
  std::chrono::milliseconds delay{0};
  // Send the status line and headers announcing more body than is sent,
  // then close: the client's body read fails.
  bool truncate_body = false;
  // Announce no length: the body ends where the connection closes.
  bool close_delimited = false;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  // Header lines in arrival order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Names of all headers, in order, ASCII lower-cased.
  std::vector<std::string> header_names() const;
};

class HttpTestServer {
 public:
  // Plain HTTP on 127.0.0.1, a free port.
  static std::unique_ptr<HttpTestServer> start();
#ifdef VELMORA_TEST_TLS
  // HTTPS with a certificate for these names, issued by the test CA.
  static std::unique_ptr<HttpTestServer> start_tls(const std::vector<std::string>& host_names);
#endif
  ~HttpTestServer();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https://).
  std::string base_url() const;

  void route(std::string target, ScriptedResponse response);
  std::vector<RecordedRequest> requests() const;
  // Requests whose target equals `target`.
  std::vector<RecordedRequest> requests_to(std::string_view target) const;

  struct Impl;

 private:
  explicit HttpTestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

#ifdef VELMORA_TEST_TLS
// The test CA's PEM file, created once per process in a temporary folder.
const std::string& test_ca_file();

// Sends https:// requests for `hosts` (port 443) to `server`, trusting the
// test CA; `timeout` replaces every client's time-out when given.
void route_hosts_to(const HttpTestServer& server, const std::vector<std::string>& hosts,
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);
#endif

// Undoes route_hosts_to() and any injected time-out.
void clear_http_test_routing();

// The test routing that velmora-cmd takes from its environment:
// VELMORA_TEST_CONNECT_TO, comma-separated "host:port:127.0.0.1:port" items,
// and VELMORA_TEST_CA_FILE, one PEM file. Err names a malformed item.
[[nodiscard]] Result<platform::HttpTestRouting> http_test_routing_from_env();

// "host:port:to_host:to_port,..." (empty text: no entries).
[[nodiscard]] Result<std::vector<platform::HttpConnectTo>> parse_connect_to_list(
    std::string_view text);

}  // namespace velmora::testing
