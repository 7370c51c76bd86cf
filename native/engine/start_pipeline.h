// The start pipeline: from the chosen server to a running, reachable engine
// in eight logged steps (rule pack, old engines, proxy off and settings,
// configuration, executable, start with output readers, wait, system proxy).
// The engine is a row of ENGINES (engines.h). The rule pack's direct rules
// are compiled once, for step 1's lines and the engine's configuration.
// Before mihomo starts, its home folder gets the country database shipped
// beside it when it has none (mihomo_home.h).
//
// Thread rules: runs on the thread of the start (the bridge's command
// thread in the program), without the connection lock; the log's lock is
// taken once per line. A stop request (the quit) may come from any thread:
// the pipeline then ends at its next step, or at once inside a wait, with
// START_STOPPED_TEXT. The two reader threads it starts are never joined and
// end with the engine's pipes.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "native/common/result.h"
#include "native/engine/connection_log.h"
#include "native/platform/process.h"
#include "native/subscription/rule_pack_store.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

inline constexpr std::chrono::milliseconds LOCAL_PROXY_WAIT_TIMEOUT{4000};
inline constexpr std::chrono::milliseconds LOCAL_PROXY_CONNECT_TIMEOUT{120};
inline constexpr std::chrono::milliseconds LOCAL_PROXY_RETRY_DELAY{100};
inline constexpr std::chrono::milliseconds TUN_START_DELAY{3000};
// How long a stop waits for an engine that was asked to end (mihomo takes its
// TUN routes down then) before it is terminated.
inline constexpr std::chrono::milliseconds ENGINE_STOP_GRACE{3000};

// The error of a start that the program's quit stopped.
inline constexpr std::string_view START_STOPPED_TEXT = "Запуск прерван: приложение закрывается";

// What tests change about a start: the two waits and where the rule pack
// comes from. The program always uses the defaults.
struct StartOptions {
  std::chrono::milliseconds local_proxy_wait_timeout = LOCAL_PROXY_WAIT_TIMEOUT;
  std::chrono::milliseconds tun_start_delay = TUN_START_DELAY;
  RulePackSources rule_pack_sources;
};

// A started engine without its pipes. Dropping it closes the handles only.
using CoreProcess = platform::ChildProcess;

// The connection mode a start chose from the settings.
enum class ConnectionMode : std::uint8_t { kProxy, kTun };

// What a successful start hands back to start_vpn.
struct StartedEngine {
  CoreProcess process;
  ConnectionMode mode;
};

// The error of a start whose local port another program holds.
std::string busy_port_text(std::uint16_t port);

// Ends an engine: asks it to end, waits at most ENGINE_STOP_GRACE, then
// terminates it (exit code 1) and waits for the end. Failures are ignored;
// an engine that cannot be terminated is not waited for.
void end_engine(CoreProcess& process);

// Tries 127.0.0.1:<port> until it accepts with a listener of the engine's
// own, the engine ends, the time is up or `stop` is requested. A listener of
// another program on the port fails at once with busy_port_text.
[[nodiscard]] Status wait_for_local_proxy(platform::ChildProcess& process, std::uint16_t port,
                                          std::string_view engine_id,
                                          std::chrono::milliseconds timeout = LOCAL_PROXY_WAIT_TIMEOUT,
                                          const std::stop_token& stop = {});

// An engine started before a failure (or a stop) is ended with end_engine;
// the caller's clean-up then kills engines by image name as well.
[[nodiscard]] Result<StartedEngine> run_start_pipeline(const SharedLog& log,
                                                       const VlessProfile& profile,
                                                       const StartOptions& options = {},
                                                       const std::stop_token& stop = {});

}  // namespace velmora
