#include "native/platform/tcp_listeners.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>

#include "native/platform/sockets.h"
#include "tests/support/family_listener.h"
#include "tests/support/fake_engine.h"

namespace velmora::platform {
namespace {

// A loopback port that nothing listens on now.
std::uint16_t free_port() {
  for (std::uint16_t port = 46310; port < 46400; ++port) {
    if (testing::local_port_free(port)) return port;
  }
  ADD_FAILURE() << "no free port in 46310-46399";
  return 0;
}

TEST(LoopbackPortHolder, TellsTheListenersProcessFromAnyOther) {
  const std::uint16_t port = free_port();
  for (auto pid : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(1)}) {
    auto nobody = loopback_port_holder(port, pid);
    ASSERT_TRUE(nobody.ok()) << nobody.error();
    EXPECT_EQ(*nobody, PortHolder::kNone);
  }

  testing::ServingFakeEngine engine(testing::fake_engine_path(), port);
  ASSERT_TRUE(engine.id().has_value());
  ASSERT_FALSE(testing::local_port_free(port));

  auto own = loopback_port_holder(port, engine.id());
  ASSERT_TRUE(own.ok()) << own.error();
  if (*own == PortHolder::kUnknown) {
    GTEST_SKIP() << "this system's TCP tables name no listener's owner (Wine 8 gives 0)";
  }
  EXPECT_EQ(*own, PortHolder::kProcess);
  struct Case {
    std::optional<std::uint32_t> pid;
    PortHolder holder;
  };
  const Case others[] = {
      {std::nullopt, PortHolder::kOther},
      {1, PortHolder::kOther},  // init on the host, nobody on Windows
  };
  for (const auto& c : others) {
    auto holder = loopback_port_holder(port, c.pid);
    ASSERT_TRUE(holder.ok()) << holder.error();
    EXPECT_EQ(*holder, c.holder);
  }
}

std::uint32_t this_process() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

// Each kind of listener alone on the port, in this process: those that take
// connections to 127.0.0.1 are found and named as this process's (or, where
// the system names no owner, unknown); the others are not there for the
// check, also not for this process.
TEST(LoopbackPortHolder, CountsExactlyTheListenersThatTakeLoopbackConnections) {
  const std::uint16_t port = free_port();
  for (const testing::ListenerKind& kind : testing::listener_kinds()) {
    SCOPED_TRACE(kind.name);
    testing::FamilyListener listener(kind.address(port), kind.v6only);
    ASSERT_EQ(listener.error(), "");
    EXPECT_EQ(testing::local_port_free(port), !kind.takes_loopback);
    auto anyone = loopback_port_holder(port, std::nullopt);
    ASSERT_TRUE(anyone.ok()) << anyone.error();
    EXPECT_EQ(*anyone, kind.takes_loopback ? PortHolder::kOther : PortHolder::kNone);
    auto own = loopback_port_holder(port, this_process());
    ASSERT_TRUE(own.ok()) << own.error();
    if (kind.takes_loopback) {
      EXPECT_TRUE(*own == PortHolder::kProcess || *own == PortHolder::kUnknown) << static_cast<int>(*own);
    } else {
      EXPECT_EQ(*own, PortHolder::kNone);
    }
  }
}

// An IPv6-only listener on :: beside a listener on 127.0.0.1 of another
// process: only the other process takes the connections.
TEST(LoopbackPortHolder, AnIpv6OnlyListenerBesideAnotherProgramsIsNotCounted) {
  const std::uint16_t port = free_port();
  testing::FamilyListener v6_only(*parse_ip_literal("[::]", port), true);
  ASSERT_EQ(v6_only.error(), "");
  testing::ServingFakeEngine engine(testing::fake_engine_path(), port);
  ASSERT_TRUE(engine.id().has_value());
  ASSERT_FALSE(testing::local_port_free(port));
  auto holder = loopback_port_holder(port, engine.id());
  ASSERT_TRUE(holder.ok()) << holder.error();
  EXPECT_TRUE(*holder == PortHolder::kProcess || *holder == PortHolder::kUnknown) << static_cast<int>(*holder);
  auto mine = loopback_port_holder(port, this_process());
  ASSERT_TRUE(mine.ok()) << mine.error();
  EXPECT_TRUE(*mine == PortHolder::kOther || *mine == PortHolder::kUnknown) << static_cast<int>(*mine);
}

}  // namespace
}  // namespace velmora::platform
