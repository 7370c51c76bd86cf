#include "tests/support/http_test_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef VELMORA_TEST_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "native/platform/environment.h"

namespace velmora::testing {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
void shutdown_socket(Socket s) { ::shutdown(s, SD_BOTH); }
bool wait_readable(Socket s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms) > 0;
}
void ensure_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
bool wait_readable(Socket s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}
// A peer that hangs up must not end the test process through SIGPIPE
// (OpenSSL writes with plain send()).
void ensure_sockets() {
  static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
}
void shutdown_socket(Socket s) { ::shutdown(s, SHUT_RDWR); }
#endif

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view phrase_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "OK";
  }
}

#ifdef VELMORA_TEST_TLS
// The CA is made once per process and removed at exit; each server gets its
// own leaf.
struct TestPki {
  std::filesystem::path dir;
  std::string ca_file;

  TestPki()
      : dir(std::filesystem::temp_directory_path() /
            ("velmora-test-pki-" + std::to_string(static_cast<long>(::getpid())))) {
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=Velmora-Test-CA -keyout " + d + "/ca.key -out " + d + "/ca.pem 2>/dev/null");
    ca_file = d + "/ca.pem";
  }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  ~TestPki() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("test PKI: " + command);
  }
};

const TestPki& pki() {
  static const TestPki made;
  return made;
}

struct Leaf {
  std::string cert;
  std::string key;
};

Leaf issue_leaf(const std::vector<std::string>& names) {
  static std::atomic<int> counter{0};
  const std::string d = pki().dir.string();
  const std::string stem = d + "/leaf" + std::to_string(counter++);
  std::string san = "subjectAltName=IP:127.0.0.1";
  for (const std::string& n : names) san += ",DNS:" + n;
  {
    std::ofstream ext(stem + ".ext");
    ext << san << "\n";
  }
  TestPki::run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " +
      stem + ".key -out " + stem + ".csr 2>/dev/null");
  TestPki::run("openssl x509 -req -in " + stem + ".csr -CA " + d + "/ca.pem -CAkey " + d +
      "/ca.key -CAcreateserial -days 2 -extfile " + stem + ".ext -out " + stem + ".pem 2>/dev/null");
  return {stem + ".pem", stem + ".key"};
}
#endif

// One accepted connection, plain or TLS; the socket is closed by its owner.
class Conn {
 public:
  Conn(Socket s, void* ssl) : s_(s), ssl_(ssl) {}
  ~Conn() {
#ifdef VELMORA_TEST_TLS
    if (ssl_ != nullptr) {
      SSL_shutdown(static_cast<SSL*>(ssl_));
      SSL_free(static_cast<SSL*>(ssl_));
    }
#endif
  }
  int read(char* buf, int n) {
#ifdef VELMORA_TEST_TLS
    if (ssl_ != nullptr) return SSL_read(static_cast<SSL*>(ssl_), buf, n);
#endif
    return static_cast<int>(::recv(s_, buf, n, 0));
  }
  bool write(std::string_view data) {
    while (!data.empty()) {
      int n;
#ifdef VELMORA_TEST_TLS
      if (ssl_ != nullptr) {
        n = SSL_write(static_cast<SSL*>(ssl_), data.data(), static_cast<int>(data.size()));
      } else
#endif
      {
        n = static_cast<int>(::send(s_, data.data(), static_cast<int>(data.size()), 0));
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  Socket socket() const { return s_; }
  // Bytes TLS already holds that the socket will not signal again.
  bool buffered() const {
#ifdef VELMORA_TEST_TLS
    if (ssl_ != nullptr) return SSL_pending(static_cast<SSL*>(ssl_)) > 0;
#endif
    return false;
  }

 private:
  Socket s_;
  void* ssl_;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string want = lower_ascii(name);
  for (const auto& [n, v] : headers) {
    if (lower_ascii(n) == want) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(lower_ascii(h.first));
  return out;
}

struct HttpTestServer::Impl {
  Socket listener = kNoSocket;
  bool tls = false;
#ifdef VELMORA_TEST_TLS
  SSL_CTX* ctx = nullptr;
#endif
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<std::pair<std::string, ScriptedResponse>> routes;
  std::vector<RecordedRequest> recorded;
  std::vector<std::thread> workers;
  std::vector<Socket> live;  // connections being served, shut down at stop

  ~Impl() {
    stopping = true;
    if (acceptor.joinable()) acceptor.join();
    std::vector<std::thread> all;
    {
      std::lock_guard<std::mutex> lock(mu);
      all.swap(workers);
      // Unblocks a TLS handshake or read that waits for a silent client.
      for (Socket s : live) shutdown_socket(s);
    }
    for (std::thread& t : all) t.join();
    close_socket(listener);
#ifdef VELMORA_TEST_TLS
    if (ctx != nullptr) SSL_CTX_free(ctx);
#endif
  }

  ScriptedResponse find(const std::string& target) {
    std::lock_guard<std::mutex> lock(mu);
    const std::string path = target.substr(0, target.find('?'));
    for (const std::string& want : {target, path}) {
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->first == want) return it->second;
      }
    }
    ScriptedResponse missing;
    missing.status = 404;
    return missing;
  }

  void accept_loop() {
    while (!stopping) {
      if (!wait_readable(listener, 20)) continue;
      Socket s = ::accept(listener, nullptr, nullptr);
      if (s == kNoSocket) continue;
#ifdef _WIN32
      // Wine's WinHTTP may leave a response unread with its connection open:
      // a send that makes no progress for a while gives up instead of hanging.
      const DWORD send_timeout_ms = 3000;
      ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout_ms),
                   sizeof send_timeout_ms);
#endif
      std::lock_guard<std::mutex> lock(mu);
      live.push_back(s);
      workers.emplace_back([this, s] {
        serve(s);
        {
          std::lock_guard<std::mutex> done(mu);
          std::erase(live, s);
        }
        close_socket(s);
      });
    }
  }

  // Reads until the blank line that ends the request head; false on EOF,
  // error or shutdown.
  bool read_head(Conn& c, std::string& head) {
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!c.buffered() && !wait_readable(c.socket(), 20)) {
        if (stopping) return false;
        continue;
      }
      const int n = c.read(buf, sizeof buf);
      if (n <= 0) return false;
      head.append(buf, static_cast<size_t>(n));
      if (head.size() > (1 << 20)) return false;
    }
    return true;
  }

  void serve(Socket s) {
    void* ssl = nullptr;
#ifdef VELMORA_TEST_TLS
    if (tls) {
      SSL* h = SSL_new(ctx);
      SSL_set_fd(h, static_cast<int>(s));
      if (SSL_accept(h) != 1) {
        SSL_free(h);
        return;
      }
      ssl = h;
    }
#endif
    Conn c(s, ssl);
    std::string head;
    if (!read_head(c, head)) return;

    RecordedRequest req;
    std::string_view rest(head);
    rest = rest.substr(0, rest.find("\r\n\r\n"));
    const size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    while (!rest.empty()) {
      const size_t e = rest.find("\r\n");
      std::string_view h = rest.substr(0, e);
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
      const size_t colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim_blanks(h.substr(colon + 1))));
    }
    const ScriptedResponse r = find(req.target);
    {
      std::lock_guard<std::mutex> lock(mu);
      recorded.push_back(std::move(req));
    }

    const auto until = std::chrono::steady_clock::now() + r.delay;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      (r.reason.empty() ? std::string(phrase_for(r.status)) : r.reason) + "\r\n";
    for (const auto& [n, v] : r.headers) out += n + ": " + v + "\r\n";
    const size_t announced = r.body.size() + (r.truncate_body ? 1000 : 0);
    if (!r.close_delimited) out += "Content-Length: " + std::to_string(announced) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += r.body;
    c.write(out);
  }
};

HttpTestServer::HttpTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpTestServer::~HttpTestServer() = default;

std::unique_ptr<HttpTestServer> HttpTestServer::start() {
  ensure_sockets();
  auto impl = std::make_unique<Impl>();
  impl->listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (impl->listener == kNoSocket) throw std::runtime_error("test server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener, 64) != 0) {
    throw std::runtime_error("test server: bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&addr), &len);
  Impl* raw = impl.get();
  std::unique_ptr<HttpTestServer> server(new HttpTestServer(std::move(impl)));
  server->port_ = ntohs(addr.sin_port);
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return server;
}

#ifdef VELMORA_TEST_TLS
std::unique_ptr<HttpTestServer> HttpTestServer::start_tls(const std::vector<std::string>& host_names) {
  const Leaf leaf = issue_leaf(host_names);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, leaf.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, leaf.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("test server: TLS context");
  }
  std::unique_ptr<HttpTestServer> server = start();
  // The acceptor only reads `tls` and `ctx` for connections that arrive later.
  std::lock_guard<std::mutex> lock(server->impl_->mu);
  server->impl_->ctx = ctx;
  server->impl_->tls = true;
  return server;
}

const std::string& test_ca_file() { return pki().ca_file; }

void route_hosts_to(const HttpTestServer& server, const std::vector<std::string>& hosts,
                    std::optional<std::chrono::milliseconds> timeout) {
  platform::HttpTestRouting routing;
  for (const std::string& h : hosts) routing.connect_to.push_back({h, 443, "127.0.0.1", server.port()});
  routing.ca_file = test_ca_file();
  routing.timeout = timeout;
  platform::set_http_test_routing(std::move(routing));
}
#endif

std::string HttpTestServer::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::route(std::string target, ScriptedResponse response) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes.emplace_back(std::move(target), std::move(response));
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->recorded;
}

std::vector<RecordedRequest> HttpTestServer::requests_to(std::string_view target) const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : requests()) {
    if (r.target == target) out.push_back(std::move(r));
  }
  return out;
}

void clear_http_test_routing() { platform::set_http_test_routing({}); }

Result<std::vector<platform::HttpConnectTo>> parse_connect_to_list(std::string_view text) {
  std::vector<platform::HttpConnectTo> out;
  auto port_of = [](std::string_view s, std::uint16_t& port) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
  };
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string item(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    std::vector<std::string_view> parts;
    std::string_view rest(item);
    for (size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
      parts.push_back(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
    parts.push_back(rest);
    platform::HttpConnectTo c;
    if (parts.size() != 4 || parts[0].empty() || parts[2].empty() || !port_of(parts[1], c.port) ||
        !port_of(parts[3], c.to_port)) {
      return Err("malformed connect-to item: " + item);
    }
    c.host = std::string(parts[0]);
    c.to_host = std::string(parts[2]);
    out.push_back(std::move(c));
  }
  return out;
}

Result<platform::HttpTestRouting> http_test_routing_from_env() {
  platform::HttpTestRouting routing;
  Result<std::vector<platform::HttpConnectTo>> list =
      parse_connect_to_list(platform::env_var("VELMORA_TEST_CONNECT_TO").value_or(""));
  if (!list) return list.err();
  routing.connect_to = std::move(*list);
  routing.ca_file = platform::env_var("VELMORA_TEST_CA_FILE").value_or("");
  return routing;
}

}  // namespace velmora::testing
