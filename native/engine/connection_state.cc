#include "native/engine/connection_state.h"

#include <algorithm>
#include <utility>

#include "native/engine/core_executable.h"
#include "native/engine/engines.h"
#include "native/engine/windows_proxy.h"
#include "native/platform/process.h"
#include "native/platform/tcp_listeners.h"
#include "native/subscription/server_list.h"

namespace velmora {

namespace {

// How often the start-up looks again while an engine is still ending.
constexpr std::chrono::milliseconds STALE_ENGINE_POLL_INTERVAL{100};

constexpr std::string_view kRuntimeLockText = "Не удалось получить lock runtime";

void mark_disconnected(VpnRuntime& runtime) {
  runtime.status = VpnStatus::kDisconnected;
  runtime.current_server_id.reset();
}

// With `runtime` held: when the stored engine has ended, drops its record and
// marks the connection disconnected. True when it had ended (the proxy must
// then go off, after `runtime` is released).
Result<bool> drop_ended_engine(VpnRuntime& runtime) {
  if (!runtime.core_process) return false;
  auto ended = runtime.core_process->try_wait();
  if (!ended) return Err("Не удалось проверить статус процесса: " + ended.error());
  if (!ended->has_value()) return false;
  runtime.core_process.reset();
  mark_disconnected(runtime);
  return true;
}

// One look of the watch. A change under way (start, stop, quit, a poll) is
// not waited for: it settles the state itself, and the next look comes soon.
void watch_engine_once(AppState& state) {
  std::unique_lock transition(state.transitions, std::try_to_lock);
  if (!transition.owns_lock()) return;
  bool ended = false;
  {
    auto runtime = state.runtime.lock();
    if (runtime.broken()) return;
    Result<bool> dropped = drop_ended_engine(*runtime);
    ended = dropped.ok() && *dropped;
  }
  if (ended) (void)reset_windows_proxy();
}

}  // namespace

AppState::AppState(StartOptions options)
    : start_options(std::move(options)), watch_([this](std::stop_token stop) {
        while (sleep_unless_stopped(stop, ENGINE_WATCH_INTERVAL)) watch_engine_once(*this);
      }) {}

const RecordSpec<VpnState>& record_spec(const VpnState*) {
  static const RecordSpec<VpnState> spec(
      "VpnState", {
                      field("status", &VpnState::status, Presence::kRequired),
                      field("currentServerId", &VpnState::currentServerId, Presence::kRequired),
                      field("logs", &VpnState::logs, Presence::kRequired),
                  });
  return spec;
}

Status start_vpn(AppState& state, const std::string& server_id) {
  Result<ServersToConnect> servers = load_servers_to_connect();
  if (!servers) return servers.err();
  if (servers->profiles.empty()) {
    return Err("Subscription URL не указан или не содержит доступных серверов");
  }
  const VlessProfile* profile = nullptr;
  for (const VlessProfile& p : servers->profiles) {
    if (p.id == server_id) {
      profile = &p;
      break;
    }
  }
  if (profile == nullptr) return Err("Сервер не найден: " + server_id);

  // Held to the end: a quit waits for this start's own clean-up.
  std::lock_guard transition(state.transitions);
  if (state.quit.stop_requested()) return Err(std::string(QUIT_STARTED_TEXT));
  SharedLog log;
  {
    auto runtime = state.runtime.lock();
    if (runtime.broken()) return Err(std::string(kRuntimeLockText));
    if (runtime->core_process || runtime->status != VpnStatus::kDisconnected) {
      return Err("VPN уже запущен");
    }
    runtime->status = VpnStatus::kConnecting;
    runtime->current_server_id = profile->id;
    log = runtime->logs;
    auto lines = log->lock();
    if (!lines.broken()) lines->clear();
  }
  append_log_line(log, "Подключение: " + profile->name);
  if (servers->download_error) {
    append_log_line(log, "Подписка не загрузилась, сервер взят из списка последней успешной загрузки: " +
                             *servers->download_error);
  }

  Result<StartedEngine> started = run_start_pipeline(log, *profile, state.start_options, state.quit.get_token());
  if (!started) {
    kill_sing_box();
    (void)reset_windows_proxy();
    {
      auto runtime = state.runtime.lock();
      if (runtime.broken()) return Err(std::string(kRuntimeLockText));
      runtime->core_process.reset();
      mark_disconnected(*runtime);
    }
    append_log_line(log, "Ошибка запуска: " + started.error());
    return started.err();
  }

  auto runtime = state.runtime.lock();
  if (runtime.broken()) return Err(std::string(kRuntimeLockText));
  runtime->core_process = std::move(started->process);
  runtime->status = VpnStatus::kConnected;
  runtime->current_server_id = profile->id;
  append_log_str(log, started->mode == ConnectionMode::kTun ? "TUN mode активен через Mihomo"
                                                            : "Proxy mode активен");
  return Ok();
}

Status stop_vpn(AppState& state) {
  std::lock_guard transition(state.transitions);
  SharedLog log;
  std::optional<CoreProcess> process;
  {
    auto runtime = state.runtime.lock();
    if (runtime.broken()) return Err(std::string(kRuntimeLockText));
    log = runtime->logs;
    process = std::exchange(runtime->core_process, std::nullopt);
    mark_disconnected(*runtime);
  }
  if (process) end_engine(*process);
  process.reset();
  kill_sing_box();
  if (Status s = reset_windows_proxy(); !s) return s;
  append_log_str(log, "Отключено. Windows proxy сброшен");
  return Ok();
}

Result<VpnState> get_vpn_state(AppState& state) {
  // Also waits for the watch to finish switching the proxy off.
  std::lock_guard transition(state.transitions);
  SharedLog log;
  VpnState answer;
  bool engine_ended = false;
  {
    auto runtime = state.runtime.lock();
    if (runtime.broken()) return Err(std::string(kRuntimeLockText));
    Result<bool> dropped = drop_ended_engine(*runtime);
    if (!dropped) return dropped.err();
    engine_ended = *dropped;
    log = runtime->logs;
    answer.status = std::string(VPN_STATUS_TEXTS[static_cast<size_t>(runtime->status)]);
    answer.currentServerId = runtime->current_server_id;
  }
  if (engine_ended) (void)reset_windows_proxy();
  auto lines = log->lock();
  if (lines.broken()) return Err("Не удалось получить lock логов");
  answer.logs.assign(lines->begin(), lines->end());
  return answer;
}

void switch_off_stale_proxy(AppState& state) {
  Result<std::optional<std::string>> server = enabled_proxy_server();
  if (!server || !*server) return;
  const auto pointed = std::find_if(ENGINES.begin(), ENGINES.end(),
                                    [&](const Engine& e) { return **server == local_proxy_server(e.port); });
  if (pointed == ENGINES.end()) return;
  // Whatever listens there serves the proxy: another program, or an engine
  // that is still ending, which is waited for, within a bound.
  const auto deadline = std::chrono::steady_clock::now() + STALE_ENGINE_END_WAIT;
  for (;;) {
    // Asked first: a listener seen after the engines had gone is not theirs.
    const bool engines_run = std::any_of(CORE_IMAGE_NAMES.begin(), CORE_IMAGE_NAMES.end(), [](std::string_view image) {
      return !platform::processes_with_image(image).empty();
    });
    Result<platform::PortHolder> holder = platform::loopback_port_holder(pointed->port, std::nullopt);
    if (!holder) return;
    if (*holder == platform::PortHolder::kNone) break;
    if (!engines_run || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(STALE_ENGINE_POLL_INTERVAL);
  }
  std::lock_guard transition(state.transitions);
  SharedLog log;
  {
    auto runtime = state.runtime.lock();
    if (runtime.broken() || runtime->core_process) return;
    log = runtime->logs;
  }
  if (Status s = reset_windows_proxy(); !s) {
    append_log_line(log, "Не удалось выключить Windows proxy, оставшийся от прошлого запуска: " + s.error());
    return;
  }
  append_log_line(log, "Windows proxy выключен: он указывал на " + **server +
                           ", а ядро не запущено (прошлый запуск завершился без отключения)");
}

void cleanup_on_quit(AppState* state) {
  std::unique_lock<std::mutex> transition;
  if (state != nullptr) {
    state->quit.request_stop();
    // A start under way ends at its next step and cleans up after itself first.
    transition = std::unique_lock(state->transitions);
    auto runtime = state->runtime.lock();
    if (!runtime.broken()) {
      if (runtime->core_process) end_engine(*runtime->core_process);
      runtime->core_process.reset();
      mark_disconnected(*runtime);
    }
  }
  kill_sing_box();
  (void)reset_windows_proxy();
}

}  // namespace velmora
