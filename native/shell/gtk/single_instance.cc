#include "native/shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/os_error.h"
#include "native/shell/app/launch_message.h"
#include "native/shell/gtk/gtk_page.h"

namespace velmora {

struct SingleInstanceAccess {
  static SingleInstanceGuard make(int lock_fd, std::unique_ptr<SingleInstanceGuard::Listener> listener) {
    return SingleInstanceGuard(lock_fd, std::move(listener));
  }
};

namespace {

using platform::os_err;

constexpr char kReceipt = 'k';
// Each exchange as a whole: the first instance gives a peer this long to
// send its launch, a second launch waits this long for the receipt.
constexpr std::chrono::milliseconds kReadTime{2000};
constexpr std::chrono::milliseconds kForwardTime{10000};
// Peers read at once; later ones wait in the socket's queue until one is
// done with.
constexpr size_t kMaxPeers = 16;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return Err("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline has passed.
bool ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool write_all(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// True when the process at the other end of `fd` runs as this user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::getuid();
}

// A real folder (not a link) of this user that no one else may enter.
bool private_dir(const std::filesystem::path& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// Sends the launch to the running instance; it may still be starting, so a
// refused connection is tried again for a few seconds.
Status forward(const sockaddr_un& addr, const SecondLaunch& launch) {
  const std::string message = encode_launch(launch);
  for (int attempt = 0;; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return os_err("socket");
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_this_user(fd.get())) return Err("the instance socket belongs to another user");
      const Clock::time_point deadline = Clock::now() + kForwardTime;
      char receipt = 0;
      if (!write_all(fd.get(), message.data(), message.size(), deadline) ||
          !read_all(fd.get(), &receipt, 1, deadline) || receipt != kReceipt) {
        return Err("the running instance did not take the launch");
      }
      return Ok();
    }
    if ((errno != ECONNREFUSED && errno != ENOENT) || attempt >= 50) {
      return os_err("connect to the running instance");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// A connection of a second launch while its message arrives.
struct Peer {
  Peer(int socket, Clock::time_point until) : fd(socket), deadline(until) {}
  Fd fd;
  std::string message;
  Clock::time_point deadline;
};

// Reads what `peer` has sent; true once it is done with: its launch posted
// to the UI thread for `handler` and the receipt sent, or dropped (it
// stopped sending before a whole message, or sent more than a message may
// hold). False while it may still send the rest: a message is whole when
// its bytes so far decode, and no proper start of a message is one.
bool read_peer(Peer& peer, const std::weak_ptr<LaunchHandler>& handler) {
  char buffer[4096];
  bool ended = false;
  for (;;) {
    const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ended = true;
      break;
    }
    peer.message.append(buffer, static_cast<size_t>(n));
    if (peer.message.size() > kMaxLaunchMessage) return true;
  }
  std::optional<SecondLaunch> launch = decode_launch(peer.message, LaunchTexts::kBytes);
  if (!launch) return ended;
  // One byte into the connection's empty send buffer, which has room.
  static_cast<void>(::send(peer.fd.get(), &kReceipt, 1, MSG_NOSIGNAL | MSG_DONTWAIT));
  post_to_ui([handler, launch = std::move(*launch)] {
    if (std::shared_ptr<LaunchHandler> take = handler.lock()) (*take)(launch);
  });
  return true;
}

// The reader thread's loop: waits on the listening socket and on every
// peer at once, each peer with its own deadline, until `wake_fd` is
// readable. A peer that is not this user is dropped as it connects.
void read_launches(int listen_fd, int wake_fd, const std::weak_ptr<LaunchHandler>& handler) {
  std::list<Peer> peers;
  std::vector<pollfd> polled;
  for (;;) {
    polled.assign({{.fd = wake_fd, .events = POLLIN, .revents = 0},
                   {.fd = peers.size() < kMaxPeers ? listen_fd : -1, .events = POLLIN, .revents = 0}});
    Clock::time_point next = Clock::time_point::max();
    for (const Peer& peer : peers) {
      polled.push_back({.fd = peer.fd.get(), .events = POLLIN, .revents = 0});
      next = std::min(next, peer.deadline);
    }
    int timeout = -1;
    if (!peers.empty()) {
      timeout = static_cast<int>(
          std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (polled[0].revents != 0) return;
    const Clock::time_point now = Clock::now();
    size_t at = 2;
    for (auto peer = peers.begin(); peer != peers.end(); ++at) {
      const bool done = now >= peer->deadline || (polled[at].revents != 0 && read_peer(*peer, handler));
      peer = done ? peers.erase(peer) : std::next(peer);
    }
    if ((polled[1].revents & POLLIN) != 0) {
      Fd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn.get() >= 0 && peer_is_this_user(conn.get())) peers.emplace_back(conn.release(), now + kReadTime);
    }
  }
}

}  // namespace

// The listening socket, its reader thread and the handler; it stays where
// it is while the guard moves.
struct SingleInstanceGuard::Listener {
  Fd listening;
  std::filesystem::path socket_path;
  // Used and replaced on the UI thread; the launches posted there hold it
  // weakly, so those that arrive after the guard is gone go nowhere.
  std::shared_ptr<LaunchHandler> handler = std::make_shared<LaunchHandler>();
  // Written to stop the reader.
  Fd wake_read;
  Fd wake_write;
  std::thread reader;

  ~Listener() {
    if (reader.joinable()) {
      static_cast<void>(::write(wake_write.get(), "x", 1));
      reader.join();
    }
    ::unlink(socket_path.c_str());
  }
};

SingleInstanceGuard::SingleInstanceGuard(int lock_fd, std::unique_ptr<Listener> listener)
    : lock_fd_(lock_fd), listener_(std::move(listener)) {}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)), listener_(std::move(other.listener_)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  listener_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstanceGuard::on_launch(LaunchHandler handler) {
  *listener_->handler = std::move(handler);
  if (!listener_->reader.joinable()) {
    listener_->reader = std::thread(&read_launches, listener_->listening.get(), listener_->wake_read.get(),
                                    std::weak_ptr(listener_->handler));
  }
}

Result<std::filesystem::path> single_instance_dir() {
  if (auto runtime = platform::env_path("XDG_RUNTIME_DIR");
      runtime && runtime->is_absolute() && private_dir(*runtime)) {
    return *runtime;
  }
  const std::filesystem::path dir = platform::user_data_dir() / "instance";
  if (Status made = platform::make_directories(dir.parent_path()); !made) return made.err();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_err(dir.string());
  if (!private_dir(dir)) return Err(dir.string() + " is not a private folder of this user");
  return dir;
}

Result<std::variant<SingleInstanceGuard, std::monostate>> acquire_single_instance(
    std::string_view key, const SecondLaunch& launch) {
  Result<std::filesystem::path> dir = single_instance_dir();
  if (!dir) return dir.err();
  const std::filesystem::path lock_path = *dir / (std::string(key) + ".lock");
  const std::filesystem::path socket_path = *dir / (std::string(key) + ".sock");
  auto addr = socket_address(socket_path);
  if (!addr) return addr.err();

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return os_err(lock_path.string());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return os_err(lock_path.string());
    if (Status s = forward(*addr, launch); !s) return s.err();
    return std::variant<SingleInstanceGuard, std::monostate>(std::monostate{});
  }
  // The lock is ours: a socket file left there belongs to an instance that died.
  ::unlink(socket_path.c_str());
  Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listen_fd.get() < 0) return os_err("socket");
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0) return os_err(socket_path.string());
  if (::listen(listen_fd.get(), 16) != 0) return os_err("listen");
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return os_err("pipe");
  auto listener = std::make_unique<SingleInstanceGuard::Listener>();
  listener->listening = std::move(listen_fd);
  listener->socket_path = socket_path;
  listener->wake_read = Fd(wake[0]);
  listener->wake_write = Fd(wake[1]);
  return std::variant<SingleInstanceGuard, std::monostate>(
      SingleInstanceAccess::make(lock.release(), std::move(listener)));
}

}  // namespace velmora
