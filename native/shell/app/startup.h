// The start-up that every desktop shell shares (steps 1 to 4 of `run`): the
// rule pack loaded once, the single-instance guard (a second launch hands
// its arguments over and ends with exit code 0), the built-in configuration
// built on a thread with an 8 MiB stack, then the shell's event loop; and
// the fatal-error exit.
//
// Thread rules: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "native/common/result.h"
#include "native/shell/app/shell.h"
#include "native/shell/services/app_config.h"
#include "native/subscription/rule_pack_store.h"

namespace velmora {

inline constexpr int kFatalExitCode = 101;

// Flushes the standard streams and ends the process at once with `code`: a
// command may still be running on the bridge's thread, so no destructor runs.
[[noreturn]] void end_process(int code);

// The fatal error's text when the shell cannot build or run the application.
inline std::string run_failed_text(std::string_view error) {
  return "error while running the application: " + std::string(error);
}

// One line "velmora: <text>" on standard error, then exit code 101.
[[noreturn]] void fatal(const std::string& text);

// Runs `build` (the configuration and the asset table) on a thread with an
// 8 MiB stack, joined at once; a failure of either is fatal.
void build_app_context(const std::function<Status()>& build);

// This process's command line and working folder.
SecondLaunch this_launch();

// A shell's single-instance guard: the first instance's Guard, or monostate
// when the launch was handed to the running instance.
template <typename Guard>
using AcquireGuard = Result<std::variant<Guard, std::monostate>> (*)(std::string_view key,
                                                                    const SecondLaunch& launch);

// Steps 1 to 4; `build` checks the configuration, `run_shell` takes the guard
// and runs the event loop to the exit code. Never returns.
template <typename Guard, typename RunShell>
[[noreturn]] void start_up(AcquireGuard<Guard> acquire, const std::function<Status()>& build,
                           RunShell run_shell) {
  // Loaded once before anything is shown; the outcome is not used.
  static_cast<void>(load_rule_pack());
  // The guard acts first: a second launch ends here, before any window.
  auto guard = acquire(app::APP_IDENTIFIER, this_launch());
  if (!guard) fatal(run_failed_text(guard.error()));
  if (std::holds_alternative<std::monostate>(*guard)) end_process(0);
  build_app_context(build);
  Result<int> code = run_shell(std::move(std::get<Guard>(*guard)));
  if (!code) fatal(run_failed_text(code.error()));
  end_process(*code);
}

}  // namespace velmora
