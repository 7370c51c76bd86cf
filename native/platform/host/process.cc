// Host children through posix_spawn. The Windows programs are our own
// stand-ins (host/tools), found beside the running program or in the build's
// top folder, so the spawn, wait and exit-code path is the real one.
#include "native/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Owns posix_spawn's attribute and file-action objects for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    // Threads of ours may block signals; the child starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void null_stream(int fd) {
    posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  void stream_to(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }

  // Starts `program` with argv[0] set to its path. Returns the pid or errno.
  Result<pid_t> spawn(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Last, after the streams are in place; like Windows' handle list, the
    // child keeps no other descriptor of ours, O_CLOEXEC or not.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    std::vector<char*> argv;
    std::string argv0 = program.string();
    argv.push_back(argv0.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    if (rc != 0) return Err(os_error_text(rc));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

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
  SpawnSetup setup;
  for (int fd = 0; fd <= 2; ++fd) setup.null_stream(fd);
  auto pid = setup.spawn(program, args);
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
  SpawnSetup setup;
  setup.null_stream(0);
  setup.stream_to(out[1], 1);
  setup.stream_to(err[1], 2);
  auto pid = setup.spawn(program, args);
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
