// taskkill.exe stand-in: "/F /IM NAME" kills every process of this user whose
// executable file name is NAME (letter case ignored, as Windows image names);
// exit 0 when it killed one, 128 when there was none, as taskkill does.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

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

int main(int argc, char** argv) {
  std::string image;
  for (int i = 1; i < argc; ++i) {
    std::string a = lower(argv[i]);
    if (a == "/f") continue;
    if (a == "/im" && i + 1 < argc) {
      image = lower(argv[++i]);
      continue;
    }
    std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\n", argv[i]);
    return 1;
  }
  if (image.empty()) {
    std::fprintf(stderr, "ERROR: Invalid syntax.\n");
    return 1;
  }
  const uid_t me = getuid();
  const pid_t self = getpid();
  int killed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    struct stat st;
    if (pid == self || stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
    if (lower(image_name(entry.path())) != image) continue;
    if (kill(pid, SIGKILL) == 0) {
      std::printf("SUCCESS: The process \"%s\" with PID %d has been terminated.\n",
                  argv[argc - 1], static_cast<int>(pid));
      ++killed;
    }
  }
  if (killed == 0) {
    std::fprintf(stderr, "ERROR: The process \"%s\" not found.\n", argv[argc - 1]);
    return 128;
  }
  return 0;
}
