// The processes of this user by executable file name (/proc), for the
// taskkill.exe stand-in, the start-up check and tests.
#include "native/platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "native/common/text.h"

namespace velmora::platform {

namespace {

// The file name of the process's executable; empty when it cannot be read
// (an ended process, one of another user, a kernel thread).
std::string image_name(const std::filesystem::path& proc_dir) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(proc_dir / "exe", ec);
  if (ec) return "";
  std::string name = exe.filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) {
    name.resize(name.size() - kDeleted.size());
  }
  return name;
}

}  // namespace

std::vector<std::uint32_t> processes_with_image(std::string_view image) {
  const std::string wanted = to_lower_ascii(image);
  const uid_t me = getuid();
  const pid_t self = getpid();
  std::vector<std::uint32_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    struct stat st;
    if (pid == self || stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
    if (to_lower_ascii(image_name(entry.path())) == wanted) found.push_back(static_cast<std::uint32_t>(pid));
  }
  return found;
}

}  // namespace velmora::platform
