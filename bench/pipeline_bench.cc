// The start pipeline's own cost: start_vpn until connected in proxy mode,
// with the fake engine listening at once, a loopback subscription and rule
// pack server, and the Windows program stand-ins (host) as real children.
//
// A watcher thread stamps each log line as it appears, which splits the time
// into the pipeline's steps; "wait_ms" is step 7 (the port wait, whose first
// retry pause of 100 ms dominates), "overhead_ms" is everything else.
//
// Needs 127.0.0.1:2081 free; kills processes named like the engines.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "native/engine/connection_state.h"
#include "native/platform/environment.h"
#include "native/settings/settings.h"
#include "tests/support/fake_engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kSubscription[] =
    R"({"servers":[{"id":"nl-1","name":"Amsterdam","server":"127.0.0.1","serverPort":443,)"
    R"("uuid":"0b5c6c8e-1111-4222-8333-944455556666","publicKey":"pk","shortId":"ab12"}]})";

// Remembers when each line first showed up in the log.
class LogWatcher {
 public:
  explicit LogWatcher(SharedLog log) : log_(std::move(log)), thread_([this] { run(); }) {}
  ~LogWatcher() {
    done_ = true;
    thread_.join();
  }
  // Empties the log and forgets every stamp, at once for the watcher.
  void reset() {
    std::lock_guard<std::mutex> g(mu_);
    log_->lock()->clear();
    seen_.clear();
  }
  std::map<std::string, Clock::time_point> seen() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }

 private:
  void run() {
    while (!done_) {
      {
        std::lock_guard<std::mutex> g(mu_);
        auto lines = log_->lock();
        const auto now = Clock::now();
        for (const auto& line : *lines) seen_.emplace(line, now);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  SharedLog log_;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::map<std::string, Clock::time_point> seen_;
  std::thread thread_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_StartToConnected(benchmark::State& bench) {
  if (!platform::env_var("VELMORA_BUILD_DIR")) {
    (void)platform::set_env("VELMORA_BUILD_DIR", VELMORA_BUILD_DIR_DEFAULT);
  }
  if (!testing::local_port_free(2081)) {
    bench.SkipWithError("127.0.0.1:2081 is taken");
    return;
  }
  testing::ScopedTempDir dir;
  (void)platform::set_env("LOCALAPPDATA", (dir.path() / "local").string());
  (void)platform::set_env("APPDATA", (dir.path() / "roaming").string());
  (void)platform::set_env("VELMORA_HOST_REGISTRY", (dir.path() / "registry.json").string());
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(dir.path());
  testing::copy_fake_engine(dir.path() / "binaries" / "xray.exe");

  auto server = testing::HttpTestServer::start();
  server->route("/sub/token", {.body = kSubscription});
  AppSettings settings;
  settings.subscriptionUrl = server->base_url() + "/sub/token";
  settings.core = "xray";
  (void)save_settings(settings);

  StartOptions options;
  options.rule_pack_sources.url = server->base_url() + "/rulepack.json";
    options.rule_pack_sources.timeout = std::chrono::milliseconds(2000);
  AppState state(options);
  LogWatcher watcher(state.runtime.lock()->logs);

  double wait_total = 0;
  double step_totals[9] = {};
  for (auto _ : bench) {
    watcher.reset();
    const auto start = Clock::now();
    Status s = start_vpn(state, "nl-1");
    const auto connected = Clock::now();
    if (!s) {
      bench.SkipWithError(s.error().c_str());
      break;
    }
    bench.SetIterationTime(ms(connected - start) / 1000.0);
    // Let the watcher see the last lines, then stop outside the measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto seen = watcher.seen();
    const auto at = [&](const std::string& prefix) {
      for (auto& [line, t] : seen) {
        if (line.rfind(prefix, 0) == 0) return t;
      }
      return connected;
    };
    // From the call to the first line: the server list download and the
    // checks; then steps 1 to 8 up to the last line.
    const Clock::time_point marks[] = {
        start,          at("Шаг 1: "), at("Шаг 2: "), at("Шаг 3: "), at("Шаг 4: "),
        at("Шаг 5: "),  at("Шаг 6: "), at("Шаг 7: "), at("Шаг 8: "), connected};
    for (int i = 0; i < 9; ++i) step_totals[i] += ms(marks[i + 1] - marks[i]);
    wait_total += ms(at("Локальный proxy поднялся") - at("Шаг 7: "));
    (void)stop_vpn(state);
  }
  const double n = static_cast<double>(bench.iterations());
  if (n > 0) {
    double total = 0;
    for (double v : step_totals) total += v;
    bench.counters["wait_ms"] = wait_total / n;
    bench.counters["overhead_ms"] = (total - wait_total) / n;
    const char* names[] = {"servers_ms", "s1_rulepack_ms", "s2_kill_ms", "s3_proxy_off_ms",
                           "s4_config_ms", "s5_find_ms", "s6_spawn_ms", "s7_wait_ms",
                           "s8_proxy_on_ms"};
    for (int i = 0; i < 9; ++i) bench.counters[names[i]] = step_totals[i] / n;
  }
  cleanup_on_quit(&state);
  fs::current_path(saved_cwd);
}
BENCHMARK(BM_StartToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace velmora
