// SilentListener (host only): a TCP port on 127.0.0.1 that drops every new
// connection attempt, as a server whose queue of waiting connections is full
// does: it listens with the shortest backlog, never accepts, and keeps
// connections of its own in that backlog. A connect to it neither succeeds
// nor is refused; it runs into the caller's time-out.
//
//   SilentListener silent;
//   EXPECT_EQ(measure_tcp_ping("127.0.0.1", silent.port(), 1500ms), "timeout");
//
// Thread rules: one thread at a time; the port stays silent until the object goes.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <vector>

namespace velmora::testing {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;  // the connections that fill the backlog
};

}  // namespace velmora::testing

#endif  // _WIN32
