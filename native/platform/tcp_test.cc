#include "native/platform/tcp.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "native/platform/os_error.h"
#include "tests/support/http_test_server.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

TEST(ResolveTcp, LiteralsNeedNoResolver) {
  struct Case {
    const char* host;
    std::string want;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:443"},
      {"203.0.113.118", "203.0.113.118:443"},
      {"[::1]", "[::1]:443"},
      {"[2001:db8::5]", "[2001:db8::5]:443"},
  };
  for (const Case& c : cases) {
    Result<std::vector<SocketAddress>> r = resolve_tcp(c.host, 443);
    ASSERT_TRUE(r.ok()) << c.host << ": " << r.error();
    ASSERT_EQ(r->size(), 1u) << c.host;
    EXPECT_EQ((*r)[0].to_string(), c.want);
  }
}

TEST(ResolveTcp, NamesGoToTheResolver) {
  Result<std::vector<SocketAddress>> r = resolve_tcp("localhost", 80);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(r->empty());
  for (const SocketAddress& a : *r) EXPECT_EQ(a.port, 80);
}

TEST(ResolveTcp, Failures) {
  // Neither text is an address nor a name the resolver can look up.
  for (const char* host : {"", "[not-an-address]"}) {
    Result<std::vector<SocketAddress>> r = resolve_tcp(host, 80);
    EXPECT_FALSE(r.ok()) << host;
  }
}

TEST(TcpConnect, AcceptsRefusesAndTimesOut) {
  auto server = testing::HttpTestServer::start();
  Result<TcpConnection> ok = tcp_connect(SocketAddress::ipv4(127, 0, 0, 1, server->port()), 1500ms);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->is_open());
  TcpConnection moved = std::move(*ok);
  EXPECT_TRUE(moved.is_open());
  EXPECT_FALSE(ok->is_open());

  const auto start = std::chrono::steady_clock::now();
  Result<TcpConnection> refused = tcp_connect(SocketAddress::ipv4(127, 0, 0, 1, 1), 1500ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("os error"), std::string::npos) << refused.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);

  // A zero time-out gives up before any answer can count.
  Result<TcpConnection> no_time = tcp_connect(SocketAddress::ipv4(127, 0, 0, 1, server->port()), 0ns);
  EXPECT_FALSE(no_time.ok());
}

#ifndef _WIN32
TEST(TcpConnect, GivesUpWhenNoAnswerComes) {
  // A listener whose backlog is full drops further SYNs: those connects hang.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const SocketAddress target = SocketAddress::ipv4(127, 0, 0, 1, ntohs(addr.sin_port));

  std::vector<TcpConnection> held;
  Result<TcpConnection> last = Err("not tried");
  for (int i = 0; i < 8; ++i) {
    last = tcp_connect(target, 300ms);
    if (!last) break;
    held.push_back(std::move(*last));
  }
  ::close(listener);
  ASSERT_FALSE(last.ok()) << "every connect was accepted";
  EXPECT_EQ(last.error(), os_error_text(ETIMEDOUT));
}
#else
TEST(TcpConnect, GivesUpWhenNoAnswerComes) {
  GTEST_SKIP() << "host only: the full-backlog listener that drops SYNs is built with POSIX sockets";
}
#endif

}  // namespace
}  // namespace velmora::platform
