#include "native/shell/gtk/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  ScopedTempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto first = acquire_single_instance("ru.velmora.test", {{"/bin/velmora"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(*first));
  auto& guard = std::get<SingleInstanceGuard>(*first);

  const SecondLaunch sent{{"/bin/velmora", "VELMORA://import?url=a&b", "", std::string("x\0y", 3),
                           "\xff\xfe not UTF-8"},
                          "/home/user"};
  auto second = std::async(std::launch::async, [&] {
    return acquire_single_instance("ru.velmora.test", sent);
  });
  std::optional<SecondLaunch> received = guard.accept_launch();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->args, sent.args);
  EXPECT_EQ(received->working_dir, "/home/user");
  auto outcome = second.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*outcome));
}

TEST(SingleInstance, AStaleSocketOfADeadInstanceIsReplaced) {
  ScopedTempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  {
    auto first = acquire_single_instance("ru.velmora.test", {{"v"}, ""});
    ASSERT_TRUE(first && std::holds_alternative<SingleInstanceGuard>(*first));
  }
  // A crashed instance leaves its socket file; the lock died with it.
  std::ofstream(dir.path() / "ru.velmora.test.sock") << "";
  auto again = acquire_single_instance("ru.velmora.test", {{"v"}, ""});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard>(*again));
}

TEST(SingleInstance, AnIncompleteMessageIsDropped) {
  ScopedTempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto first = acquire_single_instance("ru.velmora.test", {{"v"}, ""});
  ASSERT_TRUE(first && std::holds_alternative<SingleInstanceGuard>(*first));
  auto& guard = std::get<SingleInstanceGuard>(*first);
  auto writer = std::async(std::launch::async, [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "ru.velmora.test.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char partial[] = {2, 0, 0, 0, 9, 0};  // two texts announced, one cut short
    EXPECT_EQ(::write(fd, partial, sizeof partial), static_cast<ssize_t>(sizeof partial));
    ::close(fd);
  });
  EXPECT_EQ(guard.accept_launch(), std::nullopt);
  writer.get();
}

}  // namespace
}  // namespace velmora
