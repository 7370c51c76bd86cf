// The start pipeline: from the chosen server to a running, reachable engine
// in eight logged steps (rule pack, old engines, proxy off and settings,
// configuration, executable, start with output readers, wait, system proxy).
//
// Thread rules: main thread only, without the connection lock; the log's
// lock is taken once per line and the mode cell's once. The two reader
// threads it starts are never joined and end with the engine's pipes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "native/common/lock.h"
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

// What tests change about a start: the two waits and where the rule pack
// comes from. The program always uses the defaults.
struct StartOptions {
  std::chrono::milliseconds local_proxy_wait_timeout = LOCAL_PROXY_WAIT_TIMEOUT;
  std::chrono::milliseconds tun_start_delay = TUN_START_DELAY;
  RulePackSources rule_pack_sources;
};

// A started engine without its pipes. Dropping it closes the handles only.
using CoreProcess = platform::ChildProcess;

// The effective connection mode, handed back from the pipeline to start_vpn.
using ConnectionModeCell = std::shared_ptr<Guarded<std::string>>;

// Tries 127.0.0.1:<port> until it accepts, the engine ends or the time is up.
[[nodiscard]] Status wait_for_local_proxy(platform::ChildProcess& process, std::uint16_t port,
                                          std::string_view engine_id,
                                          std::chrono::milliseconds timeout = LOCAL_PROXY_WAIT_TIMEOUT);

[[nodiscard]] Result<CoreProcess> run_start_pipeline(const SharedLog& log,
                                                     const ConnectionModeCell& mode,
                                                     const VlessProfile& profile,
                                                     const StartOptions& options = {});

}  // namespace velmora
