// The one connection: its state under one mutex (`AppState`), the commands
// start_vpn, stop_vpn and get_vpn_state, and the tray quit's clean-up.
//
// Thread rules: everything here runs on the main thread, one call at a time;
// only the engine's reader threads touch the log concurrently. Lock order:
// `runtime` first, then the log. No start path holds `runtime` while the
// pipeline runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Created once at start-up, disconnected with an empty log. Tests hand in
// their own start options.
struct AppState {
  explicit AppState(StartOptions options = {}) : start_options(std::move(options)) {}

  Guarded<VpnRuntime> runtime;
  const StartOptions start_options;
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

// Stops the stored engine, kills engines by image name and switches the
// proxy off, ignoring every failure; `state` is null when the shell holds none.
void cleanup_on_quit(AppState* state);

}  // namespace velmora
