#include "tests/devserver/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "native/common/text.h"
#include "native/platform/os_error.h"

namespace velmora::devserver {
namespace {

constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

// Reads the request head and body; false when the peer sent no sound request.
bool read_request(int fd, HttpRequest& request) {
  std::string data;
  char buffer[8192];
  size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeader) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  std::string_view head(data.data(), head_end);
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  request.method = std::string(line.substr(0, sp1));
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  request.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
  head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
  while (!head.empty()) {
    const size_t end = head.find("\r\n");
    const std::string_view header = head.substr(0, end);
    const size_t colon = header.find(':');
    if (colon != std::string_view::npos) {
      request.headers[to_lower_ascii(header.substr(0, colon))] = std::string(trim(header.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = std::strtoull(it->second.c_str(), nullptr, 10);
    if (length > kMaxBody) return false;
  }
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  request.body.resize(length);
  return true;
}

}  // namespace

HttpReply json_reply(const Json& value, int status) {
  Result<std::string> text = to_compact_json(value);
  return HttpReply{status, "application/json", text ? *text : "null"};
}

HttpReply error_reply(int status, std::string_view text) {
  return HttpReply{status, "text/plain; charset=utf-8", std::string(text)};
}

Result<std::unique_ptr<HttpServer>> HttpServer::listen(std::uint16_t port, HttpHandler handler) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Err(platform::os_error_text(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    const int e = errno;
    ::close(fd);
    return Err(platform::os_error_text(e));
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return std::unique_ptr<HttpServer>(new HttpServer(fd, ntohs(address.sin_port), std::move(handler)));
}

HttpServer::HttpServer(int fd, std::uint16_t port, HttpHandler handler)
    : fd_(fd), port_(port), handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
  // Wakes a blocked accept(), which then fails and ends serve().
  ::shutdown(fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return answering_ == 0; });
  ::close(fd_);
}

void HttpServer::serve() {
  for (;;) {
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE) continue;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++answering_;
    }
    std::thread([this, client] {
      handle_connection(client);
      std::lock_guard lock(mutex_);
      if (--answering_ == 0) idle_.notify_all();
    }).detach();
  }
}

void HttpServer::serve_in_background() {
  acceptor_ = std::thread([this] { serve(); });
}

bool HttpServer::own_request(const HttpRequest& request) const {
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  const auto host = request.headers.find("host");
  if (host == request.headers.end() || host->second != own) return false;
  const auto origin = request.headers.find("origin");
  return origin == request.headers.end() || origin->second == "http://" + own;
}

void HttpServer::handle_connection(int fd) {
  HttpRequest request;
  if (read_request(fd, request)) {
    const HttpReply reply =
        own_request(request) ? handler_(request) : HttpReply{.status = 403, .content_type = "text/plain", .body = "forbidden"};
    const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason(reply.status)) +
                             "\r\nContent-Type: " + reply.content_type +
                             "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (send_all(fd, head)) send_all(fd, reply.body);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace velmora::devserver
