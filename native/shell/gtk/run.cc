#include "native/shell/gtk/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "native/platform/environment.h"
#include "native/platform/os_error.h"
#include "native/shell/app_config.h"
#include "native/shell/assets/embedded_assets.h"
#include "native/shell/gtk/gtk_shell.h"
#include "native/subscription/rule_pack_store.h"

namespace velmora {
namespace {

constexpr int kFatalExitCode = 101;
constexpr size_t kConfigThreadStack = 8 * 1024 * 1024;

// Output is flushed and the process ends at once: a command may still be
// running on the bridge's thread, so no destructor runs.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "velmora: %s\n", text.c_str());
  end_process(kFatalExitCode);
}

// The built-in configuration and the asset table; a damaged table is the
// one way to fail.
struct BuildConfig {
  bool ok = false;
  std::string error;
};

void* build_config(void* out) {
  auto* result = static_cast<BuildConfig*>(out);
  for (const EmbeddedAsset& asset : embedded_assets()) {
    if (asset.size == 0 || asset.original_size == 0) {
      result->error = "empty embedded asset " + std::string(asset.path);
      return nullptr;
    }
  }
  if (Result<std::optional<LoadedAsset>> page = load_asset(app::MAIN_WINDOW_PAGE); !page || !*page) {
    result->error = page ? "the embedded page is missing" : page.error();
    return nullptr;
  }
  result->ok = true;
  return nullptr;
}

}  // namespace

void run() {
  // The rule pack is loaded once before anything is shown; its outcome is
  // not used.
  static_cast<void>(load_rule_pack());

  // The guard acts first: a second launch ends here, before any window.
  SecondLaunch launch{platform::command_line_args(), ""};
  if (auto dir = platform::current_dir()) launch.working_dir = dir->string();
  auto guard = acquire_single_instance(app::APP_IDENTIFIER, launch);
  if (!guard) fatal("error while running the application: " + guard.error());
  if (std::holds_alternative<std::monostate>(*guard)) end_process(0);

  BuildConfig config;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_config, &config);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + platform::os_error_text(rc));
  pthread_join(thread, nullptr);
  if (!config.ok) fatal("failed to create the application context: " + config.error);

  Result<int> code = run_gtk_shell(std::move(std::get<SingleInstanceGuard>(*guard)));
  if (!code) fatal("error while running the application: " + code.error());
  end_process(*code);
}

void main_entry() { run(); }

}  // namespace velmora
