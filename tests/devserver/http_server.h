// A small HTTP/1.1 server on 127.0.0.1 for the devserver: one thread per
// connection, one request per connection ("Connection: close"), bodies by
// Content-Length only. Test tooling; never shipped. It drives the real
// dispatcher, so it answers only its own pages: a request whose Host is not
// "127.0.0.1:<port>" (a rebound DNS name) or whose Origin is another site's
// gets 403 before any handler runs.
//
// Thread rules: the handler runs on the connection's thread and may block
// (long polls); it must be safe to call from several threads at once.
// Destroying the server stops its accepting and waits for the connections
// being answered, so no handler runs after it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "native/common/json.h"
#include "native/common/result.h"

namespace velmora::devserver {

struct HttpRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after "?", undecoded
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

using HttpHandler = std::function<HttpReply(const HttpRequest&)>;

// `value` as compact JSON.
HttpReply json_reply(const Json& value, int status = 200);
// `text` as plain text.
HttpReply error_reply(int status, std::string_view text);

class HttpServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port).
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> listen(std::uint16_t port, HttpHandler handler);
  ~HttpServer();

  std::uint16_t port() const { return port_; }
  // Accepts connections until the server is destroyed.
  void serve();
  // serve() on a thread the server owns.
  void serve_in_background();

 private:
  HttpServer(int fd, std::uint16_t port, HttpHandler handler);
  void handle_connection(int fd);
  bool own_request(const HttpRequest& request) const;

  int fd_;
  std::uint16_t port_;
  HttpHandler handler_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int answering_ = 0;  // connections whose thread still runs; under mutex_
};

}  // namespace velmora::devserver
