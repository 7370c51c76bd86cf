#include "native/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "native/platform/files_common.h"
#include "native/platform/os_error.h"

namespace velmora::platform {
namespace {

// Closes the descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error (a failed close can mean lost data).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Err last_error() { return Err(os_error_text(errno)); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return last_error();
  if (auto s = write_all(fd.get(), bytes); !s) return s;
  if (::fsync(fd.get()) != 0) return last_error();
  if (fd.close() != 0) return last_error();
  return Ok();
}

// `bytes` in a new file beside `path`, flushed; its name.
Result<std::filesystem::path> write_beside(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = write_temporary_path(path, static_cast<std::uint64_t>(::getpid()));
  if (auto s = write_new_file(temp, bytes); !s) {
    ::unlink(temp.c_str());
    return s.err();
  }
  return temp;
}

}  // namespace

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return last_error();
  }
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(data));
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  Result<std::filesystem::path> temp = write_beside(path, bytes);
  if (!temp) return temp.err();
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    Err e = last_error();
    ::unlink(temp->c_str());
    return e;
  }
  return Ok();
}

Result<bool> create_file_if_absent(const std::filesystem::path& path, std::string_view bytes) {
  Result<std::filesystem::path> temp = write_beside(path, bytes);
  if (!temp) return temp.err();
  // A new name for the written file: fails with EEXIST when `path` is taken.
  const int rc = ::link(temp->c_str(), path.c_str());
  const int error = errno;
  ::unlink(temp->c_str());
  if (rc == 0) return true;
  if (error == EEXIST) return false;
  return Err(os_error_text(error));
}

Status make_directories(const std::filesystem::path& path) {
  if (path.empty()) return Ok();
  if (::mkdir(path.c_str(), 0755) == 0) return Ok();
  const int first = errno;
  struct stat st;
  if (first == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
  if (first != ENOENT) return Err(os_error_text(first));
  // A parent is missing: make the parents, then try again.
  const std::filesystem::path parent = path.parent_path();
  if (parent == path || parent.empty()) return Err(os_error_text(first));
  if (auto s = make_directories(parent); !s) return s;
  if (::mkdir(path.c_str(), 0755) == 0) return Ok();
  if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
  return last_error();
}

}  // namespace velmora::platform
