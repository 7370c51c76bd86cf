// The one connection: its state under one mutex (`AppState`), the commands
// start_vpn, stop_vpn and get_vpn_state, the watch on a running engine and
// the quit's clean-up.
//
// Thread rules: the commands run on the bridge's command thread, one at a
// time; cleanup_on_quit runs on the UI thread (or a test's); the engine
// watch has a thread of its own and the engine's reader threads append to
// the log. Every change of the connection as a whole (a start from its
// refusal checks on, a stop, a quit, an ended engine found by the watch or
// by get_vpn_state) holds `transitions`, so none of them switches the proxy
// under another. Lock order: `transitions`, then `runtime`, then the log. No
// start path holds `runtime` while the pipeline runs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "native/common/json.h"
#include "native/common/lock.h"
#include "native/common/result.h"
#include "native/engine/connection_log.h"
#include "native/engine/start_pipeline.h"

namespace velmora {

enum class VpnStatus : std::uint8_t { kDisconnected = 0, kConnecting = 1, kConnected = 2 };

inline constexpr std::array<std::string_view, 3> VPN_STATUS_TEXTS{"disconnected", "connecting",
                                                                  "connected"};

struct VpnRuntime {
  VpnStatus status = VpnStatus::kDisconnected;
  std::optional<std::string> current_server_id;
  std::optional<CoreProcess> core_process;
  SharedLog logs = make_shared_log();
};

// How often the watch asks whether a stored engine has ended.
inline constexpr std::chrono::milliseconds ENGINE_WATCH_INTERVAL{200};

// Created once at start-up, disconnected with an empty log. Tests hand in
// their own start options. The watch notices an engine that ended by itself
// without waiting for the page's poll: it does what get_vpn_state does then
// (disconnected, record dropped, proxy off).
struct AppState {
  explicit AppState(StartOptions options = {});
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Guarded<VpnRuntime> runtime;
  const StartOptions start_options;
  std::mutex transitions;
  // Requested once by cleanup_on_quit: a running start stops, no new one begins.
  std::stop_source quit;

 private:
  std::jthread watch_;  // last: stopped and joined before the rest goes
};

// The answer of get_vpn_state, written (compact, by the dispatcher) with its
// keys in this order.
struct VpnState {
  std::string status;
  std::optional<std::string> currentServerId;  // null when no connection is under way
  std::vector<std::string> logs;
};
const RecordSpec<VpnState>& record_spec(const VpnState*);

[[nodiscard]] Status start_vpn(AppState& state, const std::string& server_id);
[[nodiscard]] Status stop_vpn(AppState& state);
[[nodiscard]] Result<VpnState> get_vpn_state(AppState& state);

// How long the start-up waits for engines that are still ending (a run
// that crashed just before) while something listens on the proxy's port.
inline constexpr std::chrono::seconds STALE_ENGINE_END_WAIT{3};

// The start-up step, before the page loads: a system proxy left on by a run
// that ended without its clean-up (a crash, a kill, a shutdown) still
// points at an engine's local port where nothing listens now, and every
// program that follows it fails. Such a proxy is switched off, and a log
// line says why. A proxy that points anywhere else, or at a port where
// something takes connections to 127.0.0.1 (another program's proxy, often
// on 7890), is left alone. While a process named like an engine runs and
// something listens there, the step waits up to STALE_ENGINE_END_WAIT for
// the listener to go before it decides.
void switch_off_stale_proxy(AppState& state);

// Refused by start_vpn once the quit has begun.
inline constexpr std::string_view QUIT_STARTED_TEXT = "Приложение закрывается";

// Stops a running start and waits for its own clean-up, then stops the
// stored engine, kills engines by image name and switches the proxy off,
// ignoring every failure; `state` is null when the shell holds none. No
// start begins afterwards.
void cleanup_on_quit(AppState* state);

}  // namespace velmora
