#include "native/engine/start_pipeline.h"

#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "native/common/exit_status.h"
#include "native/common/lock.h"
#include "native/common/text.h"
#include "native/engine/core_executable.h"
#include "native/engine/engines.h"
#include "native/engine/mihomo_home.h"
#include "native/engine/windows_proxy.h"
#include "native/platform/tcp.h"
#include "native/platform/tcp_listeners.h"
#include "native/settings/settings.h"
#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack_store.h"

namespace velmora {

namespace {

constexpr std::string_view kEngineStartStep = "Шаг 6: запуск ядра";
// mihomo goes on running without its adapter when it cannot open the TUN (no
// administrator rights, no driver); only its output says so.
constexpr std::string_view kMihomoTunError = "Start TUN listening error: ";

// mihomo says so, and exits, when it has no country database and cannot
// download one.
constexpr std::string_view kMihomoCountryDbError = "can't initial GeoIP: ";
// How long the engine's last lines may take through the reader threads after
// it has ended.
constexpr std::chrono::milliseconds kLastOutputWait{1000};
constexpr std::chrono::milliseconds kLastOutputPoll{50};

// What mihomo wrote after `marker` in a line since the engine was started,
// as the engine wrote it (its log line's closing quote dropped).
std::optional<std::string> mihomo_said(const SharedLog& log, std::string_view marker) {
  auto lines = log->lock();
  if (lines.broken()) return std::nullopt;
  auto line = lines->end();
  while (line != lines->begin() && *std::prev(line) != kEngineStartStep) --line;
  for (; line != lines->end(); ++line) {
    const std::size_t at = line->find(marker);
    if (at == std::string::npos) continue;
    std::string_view reason = std::string_view(*line).substr(at + marker.size());
    if (reason.ends_with('"')) reason.remove_suffix(1);
    return std::string(reason);
  }
  return std::nullopt;
}

// After mihomo ended too early: the start's error when it ended for want of
// a country database (its last lines are waited for a moment), else nullopt.
std::optional<std::string> mihomo_country_db_error(const SharedLog& log,
                                                   const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kLastOutputWait;
  for (;;) {
    if (auto reason = mihomo_said(log, kMihomoCountryDbError)) {
      const Result<std::filesystem::path> home = mihomo_home_dir();
      return "Mihomo не запустился: в его папке " +
             (home ? path_display_text(*home) : std::string("(не определена)")) +
             " нет базы стран (" + std::string(MIHOMO_COUNTRY_DB_FILE) +
             "), а скачать её не удалось: " + *reason;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (!sleep_unless_stopped(stop, kLastOutputPoll)) return std::nullopt;
  }
}

// Before mihomo starts: its home folder gets the database shipped beside the
// engine when it has none. Nothing here stops the start: without it mihomo
// tries to download one itself.
void provide_country_db(const SharedLog& log, const std::filesystem::path& engine) {
  Result<std::filesystem::path> home = mihomo_home_dir();
  if (!home) {
    append_log_line(log, "Папка mihomo не определена: " + home.error());
    return;
  }
  Result<std::optional<std::filesystem::path>> provided = provide_mihomo_country_db(engine, *home);
  if (!provided) {
    append_log_line(log, provided.error());
  } else if (*provided) {
    append_log_line(log, "База стран для mihomo положена в " + path_display_text(**provided));
  }
}

std::vector<std::string> engine_arguments(const Engine& engine, const std::filesystem::path& config) {
  std::vector<std::string> arguments(engine.arguments.begin(), engine.arguments.end());
  arguments.push_back(path_display_text(config));
  return arguments;
}

// A setting's text trimmed and lower-cased; `fallback` when blank.
std::string setting_choice(std::string_view value, std::string_view fallback) {
  const std::string_view trimmed = trim(value);
  return trimmed.empty() ? std::string(fallback) : to_lower_unicode(trimmed);
}

void log_rule_pack(const SharedLog& log, const RulePack& pack, const CompiledDirectRules& rules) {
  append_log_line(log, "RulePack " + pack.name + " v" + pack.version + " загружен: " +
                           std::to_string(rules.domains_full.size()) + " full / " +
                           std::to_string(rules.domains_suffix.size()) + " suffix / " +
                           std::to_string(pack.dns.hosts.size()) + " hosts / " +
                           std::to_string(rules.ip_cidrs.size()) + " cidr / " +
                           std::to_string(rules.unsupported.size()) + " unsupported");
  if (rules.unsupported.empty()) return;
  std::string joined;
  for (const auto& rule : rules.unsupported) {
    if (!joined.empty()) joined += ", ";
    joined += rule;
  }
  append_log_line(log, "Неподдерживаемые direct-правила пропущены: " + joined);
}

// Whether the engine has ended (a failed question counts as running).
bool ended_early(platform::ChildProcess& process) {
  auto ended = process.try_wait();
  return ended.ok() && ended->has_value();
}

// With the engine running: proxy mode waits for its port and switches the
// system proxy to it, TUN mode gives mihomo its pause and checks it.
Status serve(const SharedLog& log, CoreProcess& process, const Engine& engine, bool tun,
             const StartOptions& options, const std::stop_token& stop) {
  const auto stopped_error = [] { return Err(std::string(START_STOPPED_TEXT)); };
  if (!tun) {
    append_log_str(log, "Шаг 7: ожидание старта локального proxy");
    if (Status s = wait_for_local_proxy(process, engine.port, engine.id, options.local_proxy_wait_timeout, stop); !s) {
      if (engine.kind == EngineId::kMihomo && ended_early(process)) {
        if (auto missing = mihomo_country_db_error(log, stop)) return Err(std::move(*missing));
      }
      return s;
    }
    append_log_str(log, "Локальный proxy поднялся");
    if (stop.stop_requested()) return stopped_error();
    append_log_str(log, "Шаг 8: установка Windows proxy");
    if (Status s = set_windows_proxy(engine.port); !s) return s;
    append_log_str(log, "Windows proxy установлен");
    return Ok();
  }

  append_log_str(log, "Шаг 7: ожидание запуска Mihomo TUN");
  if (!sleep_unless_stopped(stop, options.tun_start_delay)) return stopped_error();
  auto ended = process.try_wait();
  if (!ended) return Err("Не удалось проверить состояние процесса Mihomo: " + ended.error());
  if (ended->has_value()) {
    if (auto missing = mihomo_country_db_error(log, stop)) return Err(std::move(*missing));
    return Err("Mihomo завершился сразу после запуска: " + exit_status_text(**ended));
  }
  if (auto reason = mihomo_said(log, kMihomoTunError)) return Err("Mihomo не смог включить TUN: " + *reason);
  append_log_str(log, "Mihomo TUN запущен");
  if (stop.stop_requested()) return stopped_error();
  append_log_str(log, "Шаг 8: Windows proxy не включаем");
  return reset_windows_proxy();
}

// Starts both reader threads; the engine is ended when one cannot be made.
Status start_readers(const SharedLog& log, platform::PipedChild& child) {
  try {
    std::thread(read_core_stdout, log, std::move(child.stdout_pipe)).detach();
    std::thread(read_core_stderr, log, std::move(child.stderr_pipe)).detach();
  } catch (const std::exception& e) {
    (void)child.process.terminate(1);
    (void)child.process.wait();
    return Err(std::string("Не удалось запустить чтение вывода ядра: ") + e.what());
  }
  return Ok();
}

std::string port_check_error(std::uint16_t port, const std::string& error) {
  return "Не удалось проверить, кто занимает порт 127.0.0.1:" + std::to_string(port) + ": " + error;
}

}  // namespace

std::string busy_port_text(std::uint16_t port) {
  return "Порт 127.0.0.1:" + std::to_string(port) +
         " занят другой программой. Закройте её или освободите порт и подключитесь снова";
}

void end_engine(CoreProcess& process) {
  if (process.request_end().ok()) {
    auto ended = process.wait_for(ENGINE_STOP_GRACE);
    if (ended.ok() && ended->has_value()) return;
  }
  if (process.terminate(1).ok()) (void)process.wait();
}

Status wait_for_local_proxy(platform::ChildProcess& process, std::uint16_t port,
                            std::string_view engine_id, std::chrono::milliseconds timeout,
                            const std::stop_token& stop) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto address = platform::SocketAddress::ipv4(127, 0, 0, 1, port);
  for (;;) {
    if (platform::tcp_connect(address, LOCAL_PROXY_CONNECT_TIMEOUT).ok()) {
      auto holder = platform::loopback_port_holder(port, process.id());
      if (!holder) return Err(port_check_error(port, holder.error()));
      // A system that names no owners (Wine) cannot tell; the port was free
      // before the engine started.
      if (*holder == platform::PortHolder::kProcess || *holder == platform::PortHolder::kUnknown) return Ok();
      if (*holder == platform::PortHolder::kOther) return Err(busy_port_text(port));
      // The listener went away after the connect: try again.
    }
    auto ended = process.try_wait();
    if (!ended.ok()) {
      return Err("Не удалось проверить процесс " + std::string(engine_id) + ": " + ended.error());
    }
    if (ended->has_value()) {
      return Err(std::string(engine_id) + " завершился раньше времени: " +
                 exit_status_text(**ended));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Err("Таймаут ожидания локального proxy на 127.0.0.1:" + std::to_string(port));
    }
    if (!sleep_unless_stopped(stop, LOCAL_PROXY_RETRY_DELAY)) return Err(std::string(START_STOPPED_TEXT));
  }
}

Result<StartedEngine> run_start_pipeline(const SharedLog& log, const VlessProfile& profile,
                                         const StartOptions& options, const std::stop_token& stop) {
  // Checked before every step: a quit never waits for more than the step under way.
  const auto stopped = [&stop] { return stop.stop_requested(); };
  const auto stopped_error = [] { return Err(std::string(START_STOPPED_TEXT)); };

  append_log_str(log, "Шаг 1: загрузка RulePack");
  Result<RulePack> pack = load_rule_pack(options.rule_pack_sources);
  if (!pack) return pack.err();
  const CompiledDirectRules direct_rules = compile_direct_rules(*pack);
  log_rule_pack(log, *pack, direct_rules);

  if (stopped()) return stopped_error();
  append_log_str(log, "Шаг 2: остановка старых процессов");
  kill_sing_box();
  append_log_str(log, "Старые процессы остановлены");

  if (stopped()) return stopped_error();
  append_log_str(log, "Шаг 3: сброс Windows proxy");
  if (Status s = reset_windows_proxy(); !s) return s.err();
  append_log_str(log, "Старые настройки Windows proxy сброшены");
  Result<AppSettings> settings = get_settings();
  if (!settings) return settings.err();
  const std::string mode = setting_choice(settings->connectionMode, "proxy");
  const bool tun = mode == "tun";
  // TUN mode runs mihomo, as does a blank setting.
  const std::string_view mihomo = engine(EngineId::kMihomo).id;
  const std::string engine_text = tun ? std::string(mihomo) : setting_choice(settings->core, mihomo);
  append_log_line(log, "Режим подключения: " + mode);
  append_log_line(log, "Ядро подключения: " + engine_text);
  const Engine& chosen = engine_for_core(engine_text);

  if (stopped()) return stopped_error();
  append_log_str(log, "Шаг 4: генерация конфига");
  Result<std::filesystem::path> config =
      chosen.write_config({profile, *pack, direct_rules, tun, settings->appRoutes});
  if (!config) return config.err();
  append_log_line(log, "Конфиг создан: " + path_display_text(*config));

  if (stopped()) return stopped_error();
  append_log_str(log, "Шаг 5: поиск ядра");
  Result<std::filesystem::path> executable = find_core_executable(chosen.executable);
  if (!executable) return executable.err();
  append_log_line(log, "Ядро найдено: " + path_display_text(*executable));
  if (chosen.kind == EngineId::kMihomo) provide_country_db(log, *executable);

  if (stopped()) return stopped_error();
  append_log_str(log, kEngineStartStep);
  // An engine whose port is taken runs on without serving (mihomo) or dies;
  // either way the system proxy must not point at the other program.
  if (!tun) {
    auto holder = platform::loopback_port_holder(chosen.port, std::nullopt);
    if (!holder) return Err(port_check_error(chosen.port, holder.error()));
    if (*holder != platform::PortHolder::kNone) return Err(busy_port_text(chosen.port));
  }
  auto child = platform::spawn_with_output_pipes(*executable, engine_arguments(chosen, *config));
  if (!child) return Err("Не удалось запустить ядро: " + child.error());
  if (Status s = start_readers(log, *child); !s) return s.err();
  CoreProcess process = std::move(child->process);

  if (Status s = serve(log, process, chosen, tun, options, stop); !s) {
    end_engine(process);
    return s.err();
  }
  return StartedEngine{std::move(process), tun ? ConnectionMode::kTun : ConnectionMode::kProxy};
}

}  // namespace velmora
