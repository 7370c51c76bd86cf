#include "native/shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/os_error.h"
#include "native/shell/app/launch_message.h"

namespace velmora {

struct SingleInstanceAccess {
  static SingleInstanceGuard make(int lock_fd, std::unique_ptr<SingleInstanceGuard::Listener> listener) {
    return SingleInstanceGuard(lock_fd, std::move(listener));
  }
};

namespace {

using platform::os_err;

constexpr char kReceipt = 'k';
// Each exchange as a whole: the first instance reads a launch on its UI
// thread, a second launch waits for the first instance's receipt.
constexpr std::chrono::milliseconds kAcceptTime{2000};
constexpr std::chrono::milliseconds kForwardTime{10000};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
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

// Reads from `fd` until the bytes so far are a whole message (no proper
// start of a message is one), the peer stops sending, the message grows past
// its limit or the deadline passes.
std::optional<SecondLaunch> read_launch(int fd, Clock::time_point deadline) {
  std::string message;
  char buffer[4096];
  for (;;) {
    if (!ready(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return std::nullopt;
    message.append(buffer, static_cast<size_t>(n));
    if (message.size() > kMaxLaunchMessage) return std::nullopt;
    if (std::optional<SecondLaunch> launch = decode_launch(message, LaunchTexts::kBytes)) return launch;
  }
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

}  // namespace

// The listening socket, its watch and the handler; it stays where it is
// while the guard moves, so the watch can point at it.
struct SingleInstanceGuard::Listener {
  int fd = -1;
  std::filesystem::path socket_path;
  LaunchHandler handler;
  guint watch = 0;

  ~Listener() {
    if (watch != 0) g_source_remove(watch);
    ::unlink(socket_path.c_str());
    ::close(fd);
  }

  // Takes one waiting connection and reads its launch; nullopt for a peer
  // that is not this user or sends no whole message.
  std::optional<SecondLaunch> accept_launch() const {
    Fd conn(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0 || !peer_is_this_user(conn.get())) return std::nullopt;
    // A slow or silent peer must not hold the window for long.
    const Clock::time_point deadline = Clock::now() + kAcceptTime;
    std::optional<SecondLaunch> launch = read_launch(conn.get(), deadline);
    if (launch) write_all(conn.get(), &kReceipt, 1, deadline);
    return launch;
  }

  static gboolean on_ready(gint, GIOCondition, gpointer self_ptr) {
    const auto* self = static_cast<const Listener*>(self_ptr);
    if (std::optional<SecondLaunch> launch = self->accept_launch()) self->handler(*launch);
    return G_SOURCE_CONTINUE;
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
  listener_->handler = std::move(handler);
  if (listener_->watch == 0) {
    listener_->watch = g_unix_fd_add(listener_->fd, G_IO_IN, &Listener::on_ready, listener_.get());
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
  auto listener = std::make_unique<SingleInstanceGuard::Listener>();
  listener->fd = listen_fd.release();
  listener->socket_path = socket_path;
  return std::variant<SingleInstanceGuard, std::monostate>(
      SingleInstanceAccess::make(lock.release(), std::move(listener)));
}

}  // namespace velmora
