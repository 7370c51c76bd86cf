// Host children through fork and exec. The Windows programs are our own
// stand-ins (host/tools), found beside the running program or in the build's
// top folder, so the spawn, wait and exit-code path is the real one.
#include "native/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "native/platform/environment.h"
#include "native/platform/os_error.h"

extern char** environ;

namespace velmora::platform {

namespace {

// Windows has one 32-bit exit code; a signal reads as the shell shows it.
std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 255u;
}


}  // namespace

struct ChildProcess::Impl {
  pid_t pid = -1;
  bool reaped = false;
  std::uint32_t code = 0;
  // TerminateProcess sets the exit code; a SIGKILL of ours reads as that code.
  std::optional<std::uint32_t> terminated_with;

  void reap(int status) {
    reaped = true;
    code = (terminated_with && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
               ? *terminated_with
               : exit_code_of(status);
  }
};

namespace {

// The child's standard streams: a descriptor of ours, or /dev/null (-1).
struct ChildStreams {
  int out = -1;
  int err = -1;
};

// Starts `program` with argv[0] set to its path: standard input /dev/null,
// the given output streams, every other descriptor of ours closed (like
// Windows' handle list, O_CLOEXEC or not), no signal blocked. With
// `end_with_us` the child gets SIGTERM as its parent-death signal (the
// request to end: mihomo then takes its TUN routes down). fork() rather than
// posix_spawn, which cannot set that signal; the child only makes system
// calls until exec, and reports a failed exec through a pipe. Returns the pid
// or the error.
Result<pid_t> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                          ChildStreams streams, bool end_with_us) {
  std::string argv0 = program.string();
  std::vector<std::string> copies(args);
  std::vector<char*> argv{argv0.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Err(os_error_text(errno));
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(null_fd);
    return Err(os_error_text(e));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (end_with_us) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The program may have ended before the signal was set.
      if (getppid() != parent) _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(null_fd, 0);
    dup2(streams.out >= 0 ? streams.out : null_fd, 1);
    dup2(streams.err >= 0 ? streams.err : null_fd, 2);
    // Everything from 3 up but the report pipe, which exec closes.
    if (report[1] > 3) close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    close_range(static_cast<unsigned>(report[1]) + 1, ~0u, 0);
    execve(program.c_str(), argv.data(), environ);
    const int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  const int fork_error = errno;
  ::close(null_fd);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Err(os_error_text(fork_error));
  }
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Err(os_error_text(exec_error));
  }
  return pid;
}

Result<std::filesystem::path> system_program_path(SystemProgram program) {
  const std::string name(system_program_name(program));
  std::error_code ec;
  if (auto exe = current_exe(); exe.ok()) {
    auto beside = exe->parent_path() / name;
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  auto in_build = std::filesystem::path(VELMORA_HOST_TOOLS_DIR) / name;
  if (std::filesystem::exists(in_build, ec)) return in_build;
  return Err(os_error_text(ENOENT));
}

Result<ChildProcess> start_with_null_streams(SystemProgram program,
                                             const std::vector<std::string>& args) {
  auto path = system_program_path(program);
  if (!path.ok()) return path.err();
  return spawn_with_null_streams(*path, args);
}

}  // namespace

Result<ChildProcess> spawn_with_null_streams(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) {
  auto pid = spawn_child(program, args, {}, false);
  if (!pid.ok()) return pid.err();
  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->pid = *pid;
  return ChildProcess(std::move(impl));
}


ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  ChildProcess old(std::move(*this));
  impl_ = std::move(other.impl_);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (!impl_ || impl_->reaped) return;
  // Closing a Windows process handle lets the system free the ended process;
  // here someone has to reap it, so a thread waits for the end in the background.
  pid_t pid = impl_->pid;
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread: the ended child stays a zombie until we exit.
  }
}

std::uint32_t ChildProcess::id() const { return impl_ ? static_cast<std::uint32_t>(impl_->pid) : 0; }

Result<std::optional<std::uint32_t>> ChildProcess::try_wait() {
  if (!impl_) return Err(os_error_text(ECHILD));
  if (impl_->reaped) return std::optional<std::uint32_t>(impl_->code);
  int status = 0;
  pid_t rc;
  while ((rc = waitpid(impl_->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return Err(os_error_text(errno));
  if (rc == 0) return std::optional<std::uint32_t>();
  impl_->reap(status);
  return std::optional<std::uint32_t>(impl_->code);
}

Result<std::uint32_t> ChildProcess::wait() {
  if (!impl_) return Err(os_error_text(ECHILD));
  if (impl_->reaped) return impl_->code;
  int status = 0;
  pid_t rc;
  while ((rc = waitpid(impl_->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return Err(os_error_text(errno));
  impl_->reap(status);
  return impl_->code;
}

Result<std::optional<std::uint32_t>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto ended = try_wait();
    if (!ended.ok() || ended->has_value() || std::chrono::steady_clock::now() >= deadline) return ended;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Status ChildProcess::request_end() {
  if (!impl_) return Err(os_error_text(ECHILD));
  if (impl_->reaped) return Ok();
  if (kill(impl_->pid, SIGTERM) != 0 && errno != ESRCH) return Err(os_error_text(errno));
  return Ok();
}

Status ChildProcess::terminate(std::uint32_t exit_code) {
  if (!impl_) return Err(os_error_text(ECHILD));
  if (impl_->reaped) return Ok();
  if (!impl_->terminated_with) impl_->terminated_with = exit_code;
  if (kill(impl_->pid, SIGKILL) != 0 && errno != ESRCH) return Err(os_error_text(errno));
  return Ok();
}

void PipeReader::close() {
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

Result<std::size_t> PipeReader::read(char* buffer, std::size_t size) {
  if (handle_ == -1) return Err(os_error_text(EBADF));
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Err(os_error_text(errno));
  }
}

Result<PipedChild> spawn_with_output_pipes(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Err(os_error_text(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return Err(os_error_text(e));
  }
  PipeReader out_reader(out[0]);
  PipeReader err_reader(err[0]);
  auto pid = spawn_child(program, args, {out[1], err[1]}, true);
  ::close(out[1]);
  ::close(err[1]);
  if (!pid.ok()) return pid.err();
  auto impl = std::make_unique<ChildProcess::Impl>();
  impl->pid = *pid;
  return PipedChild{ChildProcess(std::move(impl)), std::move(out_reader), std::move(err_reader)};
}

Result<std::uint32_t> run_hidden_and_wait(SystemProgram program,
                                          const std::vector<std::string>& args) {
  auto child = start_with_null_streams(program, args);
  if (!child.ok()) return child.err();
  return child->wait();
}

Status start_hidden(SystemProgram program, const std::vector<std::string>& args) {
  auto child = start_with_null_streams(program, args);
  if (!child.ok()) return child.err();
  return Ok();
}

}  // namespace velmora::platform
