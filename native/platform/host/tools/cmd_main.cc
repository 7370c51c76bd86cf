// cmd.exe stand-in for the one form the program uses, "/C start "" URL": the
// URL goes to the desktop's default handler (xdg-open), started directly
// without a shell and not waited for, as start does.
#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <string>
#include <string_view>

extern char** environ;

namespace {

bool same_ascii_lower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // cmd.exe /C start "" URL: the empty argument is start's window title.
  if (argc != 5 || !same_ascii_lower(argv[1], "/c") || !same_ascii_lower(argv[2], "start") ||
      argv[3][0] != '\0') {
    std::fprintf(stderr, "only /C start \"\" URL is supported\n");
    return 1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  char* child_argv[] = {program.data(), argv[4], nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, child_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "The system cannot find the file xdg-open.\n");
    return 1;
  }
  return 0;
}
