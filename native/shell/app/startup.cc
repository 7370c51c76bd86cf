#include "native/shell/app/startup.h"

#include <cstdio>
#include <cstdlib>

#include "native/platform/environment.h"
#include "native/platform/thread.h"

namespace velmora {

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void fatal(const std::string& text) {
  std::fprintf(stderr, "velmora: %s\n", text.c_str());
  end_process(kFatalExitCode);
}

void build_app_context(const std::function<Status()>& build) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  Status context = Err("not built");
  Status thread = platform::run_with_stack(kStack, [&] { context = build(); });
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error());
  if (!context) fatal("failed to create the application context: " + context.error());
}

SecondLaunch this_launch() {
  SecondLaunch launch{platform::command_line_args(), ""};
  if (auto dir = platform::current_dir()) {
    const std::u8string text = dir->u8string();
    launch.working_dir.assign(text.begin(), text.end());
  }
  return launch;
}

}  // namespace velmora
