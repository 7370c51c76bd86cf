#include "native/shell/gtk/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;
using namespace std::chrono_literals;

void make_private(const std::filesystem::path& dir) { ASSERT_EQ(::chmod(dir.c_str(), 0700), 0); }

int connect_to(const std::filesystem::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Runs the default main context, where the guard takes launches, until
// `done` holds (20 s at most).
template <typename F>
bool iterate_until(F done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

TEST(SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  ScopedTempDir dir;
  make_private(dir.path());
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto first = acquire_single_instance("ru.velmora.test", {{"/bin/velmora"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(*first));
  std::vector<SecondLaunch> received;
  std::get<SingleInstanceGuard>(*first).on_launch([&](const SecondLaunch& l) { received.push_back(l); });

  const SecondLaunch sent{{"/bin/velmora", "VELMORA://import?url=a&b", "", std::string("x\0y", 3),
                           "\xff\xfe not UTF-8"},
                          "/home/user"};
  auto second = std::async(std::launch::async, [&] {
    return acquire_single_instance("ru.velmora.test", sent);
  });
  ASSERT_TRUE(iterate_until([&] { return !received.empty(); }));
  EXPECT_EQ(received.front().args, sent.args);
  EXPECT_EQ(received.front().working_dir, "/home/user");
  auto outcome = second.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*outcome));
}

TEST(SingleInstance, AStaleSocketOfADeadInstanceIsReplaced) {
  ScopedTempDir dir;
  make_private(dir.path());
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

// A peer that sends no whole launch is dropped: one cut short; one sent a
// byte at a time, each byte well within what one read would wait but the
// whole past the one deadline that covers the message; one longer than a
// message may be, cut off before it has sent it all. The next real launch
// still arrives, alone.
TEST(SingleInstance, PeersThatSendNoWholeLaunchInTimeAreDropped) {
  struct Case {
    const char* what;
    std::string bytes;
    std::chrono::milliseconds gap;  // between bytes; 0: all at once
    bool cut_off;                   // the guard closes before all is sent
  };
  // A working folder announced longer than any message, then more bytes
  // than a message may hold.
  std::string endless("\x01\0\0\0\xff\xff\xff\x7f", 8);
  endless.resize(kMaxLaunchMessage + 256 * 1024, 'v');
  const Case cases[] = {
      {"two texts announced, one cut short", std::string("\x02\0\0\0\x09\0", 6), 0ms, false},
      {"one argument \"v\", trickled", std::string("\x01\0\0\0\0\0\0\0\x01\0\0\0v", 13), 400ms, true},
      {"past the size limit", endless, 0ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    make_private(dir.path());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto first = acquire_single_instance("ru.velmora.test", {{"v"}, ""});
    ASSERT_TRUE(first && std::holds_alternative<SingleInstanceGuard>(*first));
    std::vector<SecondLaunch> received;
    std::get<SingleInstanceGuard>(*first).on_launch([&](const SecondLaunch& l) { received.push_back(l); });
    auto writer = std::async(std::launch::async, [&] {
      int fd = connect_to(dir.path() / "ru.velmora.test.sock");
      const size_t step = c.gap.count() == 0 ? c.bytes.size() : 1;
      size_t sent = 0;
      while (sent < c.bytes.size()) {
        const ssize_t n = ::send(fd, c.bytes.data() + sent, std::min(step, c.bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
        std::this_thread::sleep_for(c.gap);
      }
      ::close(fd);
      return sent;
    });
    ASSERT_TRUE(iterate_until([&] { return writer.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(writer.get() < c.bytes.size(), c.cut_off);
    auto next = std::async(std::launch::async, [&] {
      return acquire_single_instance("ru.velmora.test", {{"v", "velmora://next"}, "/"});
    });
    ASSERT_TRUE(iterate_until([&] { return !received.empty(); }));
    auto outcome = next.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(received, (std::vector<SecondLaunch>{{{"v", "velmora://next"}, "/"}}));
  }
}

// Peers that connect and send nothing, held open: the window's loop goes on
// at once (they are read on a thread of their own), a real second launch
// behind them is taken within its own wait, also with more of them than
// are read at once, and each is dropped once its time is up.
TEST(SingleInstance, SilentPeersHoldNeitherTheLoopNorARealLaunch) {
  for (const int silent : {1, 6, 24}) {
    SCOPED_TRACE(std::to_string(silent) + " silent peers");
    ScopedTempDir dir;
    make_private(dir.path());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    auto first = acquire_single_instance("ru.velmora.test", {{"v"}, ""});
    ASSERT_TRUE(first && std::holds_alternative<SingleInstanceGuard>(*first));
    std::vector<SecondLaunch> received;
    std::get<SingleInstanceGuard>(*first).on_launch([&](const SecondLaunch& l) { received.push_back(l); });
    std::vector<int> peers;
    for (int i = 0; i < silent; ++i) peers.push_back(connect_to(dir.path() / "ru.velmora.test.sock"));

    // The loop's next idle turn comes while every silent peer is still
    // connected: nothing in the loop waited on them.
    bool idle = false;
    g_idle_add(
        [](gpointer ran) {
          *static_cast<bool*>(ran) = true;
          return G_SOURCE_REMOVE;
        },
        &idle);
    ASSERT_TRUE(iterate_until([&] { return idle; }));
    for (int fd : peers) {
      char byte = 0;
      EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1) << "peer dropped already";
    }

    auto real = std::async(std::launch::async, [&] {
      return acquire_single_instance("ru.velmora.test", {{"v", "velmora://import?url=real"}, "/home"});
    });
    ASSERT_TRUE(iterate_until([&] { return !received.empty(); }));
    auto outcome = real.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*outcome));
    EXPECT_EQ(received, (std::vector<SecondLaunch>{{{"v", "velmora://import?url=real"}, "/home"}}));

    // Every silent peer is closed in the end, none handed on.
    for (int fd : peers) {
      pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
      EXPECT_EQ(::poll(&p, 1, 20000), 1);
      char byte = 0;
      EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
      ::close(fd);
    }
    EXPECT_EQ(received.size(), 1u);
  }
}

// Without a private runtime folder the guard lives in a folder of its own in
// the per-user data folder, never in one that other users share.
TEST(SingleInstance, NoSharedFolderIsUsed) {
  ScopedTempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  ScopedTempDir data;
  ScopedEnv local("LOCALAPPDATA", data.path().string());
  Result<std::filesystem::path> where = single_instance_dir();
  ASSERT_TRUE(where.ok()) << where.error();
  EXPECT_EQ(*where, data.path() / "VelmoraVPN" / "instance");
  struct stat st{};
  ASSERT_EQ(::lstat(where->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    auto first = acquire_single_instance("ru.velmora.test", {{"v"}, ""});
    ASSERT_TRUE(first && std::holds_alternative<SingleInstanceGuard>(*first));
    EXPECT_TRUE(std::filesystem::exists(*where / "ru.velmora.test.sock"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }

  // A folder that others may enter (or a link in its place) is refused.
  ASSERT_EQ(::chmod(where->c_str(), 0755), 0);
  Result<std::filesystem::path> shared = single_instance_dir();
  ASSERT_FALSE(shared.ok());
  EXPECT_THAT(shared.error(), ::testing::HasSubstr("is not a private folder"));
  std::filesystem::remove_all(*where);
  std::filesystem::create_directory_symlink(dir.path(), *where);
  EXPECT_FALSE(single_instance_dir().ok());
  EXPECT_FALSE(acquire_single_instance("ru.velmora.test", {{"v"}, ""}).ok());
}

// A second launch hands its arguments (a subscription link) only to an
// instance of its own user.
TEST(SingleInstance, ASocketOfAnotherUserGetsNoArguments) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ScopedTempDir dir;
  make_private(dir.path());
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  // The lock is held and the socket bound here; another user listens on it.
  int lock = ::open((dir.path() / "ru.velmora.test.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir.path() / "ru.velmora.test.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int received[2];
  ASSERT_EQ(::pipe(received), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 1) != 0) ::_exit(2);
    if (::write(received[1], "l", 1) != 1) ::_exit(3);
    const int conn = ::accept(listener, nullptr, nullptr);
    char byte = 0;
    const ssize_t n = conn < 0 ? -1 : ::recv(conn, &byte, 1, 0);
    ::_exit(::write(received[1], n > 0 ? "y" : "n", 1) == 1 ? 0 : 3);
  }
  ::close(received[1]);
  char state = 0;
  ASSERT_EQ(::read(received[0], &state, 1), 1);
  ASSERT_EQ(state, 'l');
  auto second = acquire_single_instance("ru.velmora.test", {{"v", "velmora://import?url=secret"}, "/"});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "the instance socket belongs to another user");
  ASSERT_EQ(::read(received[0], &state, 1), 1);
  EXPECT_EQ(state, 'n');  // the listener read nothing
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(received[0]);
  ::close(listener);
  ::close(lock);
}

}  // namespace
}  // namespace velmora
