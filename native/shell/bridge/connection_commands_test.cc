// End to end through the dispatcher: a subscription from a loopback HTTP
// server, settings.json, the fake engine under the engines' file names in
// the working folder, the Windows proxy values in the registry (the host's
// stand-in, or the real one under Wine) and the engine processes left over.
//
// These tests need 127.0.0.1 ports 2080, 2081 and 7890 free and kill every
// process named like an engine; they are the only tests that do either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "native/common/json.h"
#include "native/common/text.h"
#include "native/engine/connection_state.h"
#include "native/engine/core_executable.h"
#include "native/engine/mihomo_config.h"
#include "native/engine/mihomo_home.h"
#include "native/engine/sing_box_config.h"
#include "native/engine/windows_proxy.h"
#include "native/engine/xray_config.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/registry.h"
#include "native/platform/tcp_listeners.h"
#include "native/settings/settings.h"
#include "native/shell/bridge/dispatcher.h"
#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack_store.h"
#include "native/subscription/server_list.h"
#include "tests/support/family_listener.h"
#include "tests/support/fake_engine.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::ScopedEnv;

constexpr char kSubscription[] = R"({"servers":[
  {"id":"nl-1","name":"Amsterdam","flag":"NL","server":"127.0.0.1","serverPort":443,
   "uuid":"0b5c6c8e-1111-4222-8333-944455556666","sni":"www.example.com",
   "publicKey":"pk","shortId":"ab12"},
  {"id":"nl-1","name":"Amsterdam twin","server":"127.0.0.2","uuid":"0b5c6c8e-1111-4222-8333-944455556667"},
  {"id":"fi-1","name":"Helsinki","server":"127.0.0.3","uuid":"0b5c6c8e-1111-4222-8333-944455556668"}
]})";

// What the pipeline logs for one engine in proxy mode, after step 1's lines.
std::vector<std::string> proxy_steps(const std::string& mode, const std::string& engine,
                                     const fs::path& config, const fs::path& exe) {
  return {"Шаг 2: остановка старых процессов",
          "Старые процессы остановлены",
          "Шаг 3: сброс Windows proxy",
          "Старые настройки Windows proxy сброшены",
          "Режим подключения: " + mode,
          "Ядро подключения: " + engine,
          "Шаг 4: генерация конфига",
          "Конфиг создан: " + path_display_text(config),
          "Шаг 5: поиск ядра",
          "Ядро найдено: " + path_display_text(exe),
          "Шаг 6: запуск ядра"};
}

std::vector<std::string> log_lines(AppState& state) {
  SharedLog log = state.runtime.lock()->logs;
  auto lines = log->lock();
  return {lines->begin(), lines->end()};
}

class ConnectionCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    for (std::uint16_t port : {2080, 2081, 7890}) {
      ASSERT_TRUE(testing::local_port_free(port))
          << "127.0.0.1:" << port << " is taken; these tests need the engines' real ports free";
    }
    ASSERT_TRUE(platform::make_directories(work_).ok());
    fs::current_path(work_);
    for (auto name : {"xray.exe", "sing-box-x86_64-pc-windows-msvc.exe", "mihomo.exe"}) {
      testing::copy_fake_engine(work_ / "binaries" / name);
    }
    server_->route("/sub/token", {.body = kSubscription});
    StartOptions options;
    options.local_proxy_wait_timeout = std::chrono::milliseconds(1500);
    // Long enough for a loaded machine (Wine) to start the engine and read its first lines.
    options.tun_start_delay = std::chrono::milliseconds(2000);
    options.rule_pack_sources.url = server_->base_url() + "/rulepack.json";
    options.rule_pack_sources.timeout = std::chrono::milliseconds(2000);
    shared_.app_state = std::make_shared<AppState>(options);
    save({});
    set_up_ = true;
  }

  void TearDown() override {
    // Engines named like ours that a failed set-up found are not ours to kill.
    if (set_up_) cleanup_on_quit(shared_.app_state.get());
    fs::current_path(saved_cwd_);
  }

  void save(AppSettings settings) {
    settings.subscriptionUrl = server_->base_url() + "/sub/token";
    ASSERT_TRUE(save_settings(settings).ok());
  }

  CommandAnswer call(std::string_view name, Json args = Json::object()) {
    auto answer = dispatch_command(name, args, shared_);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer ? *answer : CommandAnswer(Err("not handled"));
  }

  CommandAnswer start(const std::string& id = "nl-1") {
    return call("start_vpn", Json{{"serverId", id}});
  }

  struct State {
    std::string status;
    Json server;
    std::vector<std::string> logs;
  };
  State state() {
    auto answer = call("get_vpn_state");
    EXPECT_TRUE(answer.ok()) << answer.error();
    if (!answer.ok()) return {};
    Json j = *parse_json(*answer);
    return {j["status"], j["currentServerId"], j["logs"].get<std::vector<std::string>>()};
  }

  // The pipeline's own lines, without the engine's output.
  static std::vector<std::string> pipeline_lines(const std::vector<std::string>& logs) {
    std::vector<std::string> out;
    for (const auto& l : logs) {
      if (l.starts_with("INFO ") || l.starts_with("WARN ") || l.starts_with("FATAL ")) continue;
      out.push_back(l);
    }
    return out;
  }

  std::vector<std::string> step_one_lines() {
    auto info = get_rulepack_info(shared_.app_state->start_options.rule_pack_sources);
    EXPECT_TRUE(info.ok()) << info.error();
    std::vector<std::string> lines = {
        "Шаг 1: загрузка RulePack",
        "RulePack " + info->name + " v" + info->version + " загружен: " +
            std::to_string(info->domainsFullCount) + " full / " +
            std::to_string(info->domainsSuffixCount) + " suffix / " +
            std::to_string(info->dnsHostsCount) + " hosts / " +
            std::to_string(info->ipCidrsDirectCount) + " cidr / " +
            std::to_string(info->unsupportedDirectCount) + " unsupported"};
    EXPECT_EQ(info->unsupportedDirectCount, 0u) << "the default pack is expected to be clean";
    return lines;
  }

  platform::RegistryKey proxy_key() {
    auto root = platform::RegistryKey::open_root(platform::RegistryRoot::kCurrentUser,
                                                 platform::RegistryView::kDefault,
                                                 platform::RegistryAccess::kReadWrite);
    EXPECT_TRUE(root.ok()) << root.error();
    auto key = root->create("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    EXPECT_TRUE(key.ok()) << key.error();
    return std::move(*key);
  }
  std::optional<std::uint32_t> proxy_enable() {
    auto v = proxy_key().value("ProxyEnable");
    return v.ok() && *v ? platform::registry_dword(**v) : std::nullopt;
  }
  std::optional<std::string> proxy_server() {
    auto v = proxy_key().value("ProxyServer");
    return v.ok() && *v ? platform::registry_text(**v) : std::nullopt;
  }

  VlessProfile profile(const std::string& id = "nl-1") {
    auto servers = load_servers();
    EXPECT_TRUE(servers.ok()) << servers.error();
    for (const auto& p : *servers) {
      if (p.id == id) return p;
    }
    ADD_FAILURE() << "no profile " << id;
    return {};
  }

  // The engine's lines come from its reader threads, a moment after it
  // wrote them: wait (bounded) for the line.
  void expect_log_line(const std::string& line) {
    for (int i = 0; i < 500; ++i) {
      const auto logs = state().logs;
      if (std::find(logs.begin(), logs.end(), line) != logs.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no log line " << line;
  }

  fs::path data_file(std::string_view name) { return *platform::app_data_dir() / name; }

  void set_proxy(std::uint32_t enable, const std::string& server) {
    ASSERT_TRUE(proxy_key().set_value("ProxyEnable", platform::registry_dword_value(enable)).ok());
    ASSERT_TRUE(proxy_key().set_value("ProxyServer", platform::registry_text_value(server)).ok());
  }

  // With the proxy left on at 127.0.0.1:`port`, a start-up switches it off
  // and says so in the log.
  void expect_switched_off_at_start_up(std::uint16_t port) {
    const std::string server = "127.0.0.1:" + std::to_string(port);
    set_proxy(1, server);
    SharedObjects fresh = make_shared_objects();
    EXPECT_EQ(proxy_enable(), 0u);
    EXPECT_EQ(proxy_server(), std::nullopt);
    EXPECT_EQ(log_lines(*fresh.app_state),
              std::vector<std::string>{"Windows proxy выключен: он указывал на " + server +
                                       ", а ядро не запущено (прошлый запуск завершился без отключения)"});
  }

  // An engine of another run of the program.
  using RunningEngine = testing::ServingFakeEngine;

  // The mihomo configuration of `profile()` with the test's rule pack.
  Result<std::string> mihomo_config(bool tun, const std::vector<AppRouteItem>& routes) {
    const RulePack pack = load_rule_pack(shared_.app_state->start_options.rule_pack_sources).value();
    return render_mihomo_config(profile(), pack, compile_direct_rules(pack), tun, routes);
  }

  std::string read(const fs::path& path) {
    auto bytes = platform::read_file(path);
    EXPECT_TRUE(bytes.ok() && bytes->has_value()) << path;
    return bytes.ok() && *bytes ? **bytes : "";
  }

  // No live process of that image name (a kill by image name ends a
  // process a moment after taskkill returns; wait for that, bounded).
  void expect_no_engine(std::string_view image) {
    int alive = 0;
    for (int i = 0; i < 200 && (alive = testing::count_processes(image)) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(alive, 0) << image << " left running";
  }

  testing::ScopedTempDir dir_;
  fs::path work_ = dir_.path() / "work";
  ScopedEnv local_app_data_{"LOCALAPPDATA", (dir_.path() / "local").string()};
  ScopedEnv app_data_{"APPDATA", (dir_.path() / "roaming").string()};
  ScopedEnv registry_{"VELMORA_HOST_REGISTRY", (dir_.path() / "registry.json").string()};
  ScopedEnv exit_code_{std::string(testing::FAKE_ENGINE_EXIT_CODE), std::nullopt};
  ScopedEnv no_listen_{std::string(testing::FAKE_ENGINE_NO_LISTEN), std::nullopt};
  ScopedEnv delay_{std::string(testing::FAKE_ENGINE_LISTEN_DELAY_MS), std::nullopt};
  ScopedEnv bad_utf8_{std::string(testing::FAKE_ENGINE_BAD_UTF8), std::nullopt};
  ScopedEnv port_{std::string(testing::FAKE_ENGINE_PORT), std::nullopt};
  ScopedEnv exit_after_{std::string(testing::FAKE_ENGINE_EXIT_AFTER_MS), std::nullopt};
  ScopedEnv ignore_stop_{std::string(testing::FAKE_ENGINE_IGNORE_STOP), std::nullopt};
  std::unique_ptr<testing::HttpTestServer> server_ = testing::HttpTestServer::start();
  SharedObjects shared_ = make_shared_objects();
  fs::path saved_cwd_;
  bool set_up_ = false;
};

TEST_F(ConnectionCommandsTest, EachEngineStartsInProxyModeAndStops) {
  struct Case {
    std::string core;
    std::string connection_mode;
    std::string engine;  // as logged
    std::string image;
    std::uint16_t port;
    std::string config_name;
  };
  const Case cases[] = {
      {"xray", "proxy", "xray", "xray.exe", 2081, "active-xray.json"},
      {" Sing-Box ", "", "sing-box", "sing-box-x86_64-pc-windows-msvc.exe", 2080,
       "active-sing-box.json"},
      {"", "Proxy", "mihomo", "mihomo.exe", 7890, "active-mihomo.yaml"},
      {"Trojan", "socks", "trojan", "xray.exe", 2081, "active-xray.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    save({.core = c.core, .connectionMode = c.connection_mode,
          .appRoutes = {{"game.exe", "direct"}}});
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(*started, "null");

    const fs::path config = data_file(c.config_name);
    const fs::path exe = work_ / "binaries" / c.image;
    State s = state();
    EXPECT_EQ(s.status, "connected");
    EXPECT_EQ(s.server, "nl-1");
    std::vector<std::string> expected = {"Подключение: Amsterdam"};
    for (auto& l : step_one_lines()) expected.push_back(l);
    const std::string mode = c.connection_mode.empty() ? "proxy" : to_lower_unicode(c.connection_mode);
    for (auto& l : proxy_steps(mode, c.engine, config, exe)) expected.push_back(l);
    for (auto l : {"Шаг 7: ожидание старта локального proxy", "Локальный proxy поднялся",
                   "Шаг 8: установка Windows proxy", "Windows proxy установлен",
                   "Proxy mode активен"}) {
      expected.push_back(l);
    }
    EXPECT_THAT(pipeline_lines(s.logs), ElementsAreArray(expected));
    // The engine got its command line and its output reached the log.
    const std::string engine_id = c.engine == "trojan" ? "xray" : c.engine;
    expect_log_line("INFO fake " + engine_id + " starting");
    expect_log_line("WARN config " + path_display_text(config));
    expect_log_line("INFO listening on 127.0.0.1:" + std::to_string(c.port));

    // The configuration is the writer's text for the chosen server.
    const VlessProfile p = profile();
    Result<std::string> rendered =
        engine_id == "xray"       ? render_xray_config(p)
        : engine_id == "sing-box" ? render_sing_box_config(p)
                                  : mihomo_config(false, {{"game.exe", "direct"}});
    ASSERT_TRUE(rendered.ok()) << rendered.error();
    EXPECT_EQ(read(config), *rendered);

    EXPECT_EQ(proxy_enable(), 1u);
    EXPECT_EQ(proxy_server(), "127.0.0.1:" + std::to_string(c.port));

    auto stopped = call("stop_vpn");
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(*stopped, "null");
    s = state();
    EXPECT_EQ(s.status, "disconnected");
    EXPECT_TRUE(s.server.is_null());
    ASSERT_FALSE(s.logs.empty());
    EXPECT_EQ(s.logs.back(), "Отключено. Windows proxy сброшен");
    EXPECT_EQ(proxy_enable(), 0u);
    EXPECT_EQ(proxy_server(), std::nullopt);
    expect_no_engine(c.image);
    EXPECT_TRUE(testing::local_port_free(c.port));
  }
}

TEST_F(ConnectionCommandsTest, TunModeWaitsThenLeavesTheProxyOff) {
  save({.core = "xray", .connectionMode = " TUN ", .appRoutes = {{"Game.exe", "vpn"}}});
  ASSERT_TRUE(proxy_key().set_value("ProxyEnable", platform::registry_dword_value(1)).ok());
  const auto before = std::chrono::steady_clock::now();
  auto started = start();
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_GE(took, shared_.app_state->start_options.tun_start_delay);

  const fs::path config = data_file("active-mihomo.yaml");
  State s = state();
  EXPECT_EQ(s.status, "connected");
  std::vector<std::string> expected = {"Подключение: Amsterdam"};
  for (auto& l : step_one_lines()) expected.push_back(l);
  for (auto& l : proxy_steps("tun", "mihomo", config, work_ / "binaries" / "mihomo.exe")) {
    expected.push_back(l);
  }
  for (auto l : {"Шаг 7: ожидание запуска Mihomo TUN", "Mihomo TUN запущен",
                 "Шаг 8: Windows proxy не включаем", "TUN mode активен через Mihomo"}) {
    expected.push_back(l);
  }
  EXPECT_THAT(pipeline_lines(s.logs), ElementsAreArray(expected));
  auto rendered = mihomo_config(true, {{"Game.exe", "vpn"}});
  ASSERT_TRUE(rendered.ok()) << rendered.error();
  EXPECT_EQ(read(config), *rendered);
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), std::nullopt);
  ASSERT_TRUE(call("stop_vpn").ok());
  expect_no_engine("mihomo.exe");
}

TEST_F(ConnectionCommandsTest, FailedStartsReportAndCleanUp) {
  struct Case {
    std::string name;
    std::string core;
    std::string mode;
    std::string_view switch_name;
    std::string switch_value;
    std::string error;
    std::string image;
  };
  const Case cases[] = {
      {"port wait time-out", "xray", "proxy", testing::FAKE_ENGINE_NO_LISTEN, "1",
       "Таймаут ожидания локального proxy на 127.0.0.1:2081", "xray.exe"},
      {"early exit", "sing-box", "proxy", testing::FAKE_ENGINE_EXIT_CODE, "1",
       "sing-box завершился раньше времени: exit code: 1", "sing-box-x86_64-pc-windows-msvc.exe"},
      {"early exit in TUN mode", "mihomo", "tun", testing::FAKE_ENGINE_EXIT_CODE, "2",
       "Mihomo завершился сразу после запуска: exit code: 2", "mihomo.exe"},
      {"TUN not opened", "mihomo", "tun", testing::FAKE_ENGINE_TUN_ERROR, "1",
       "Mihomo не смог включить TUN: configure tun interface: Access is denied.", "mihomo.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save({.core = c.core, .connectionMode = c.mode});
    ScopedEnv engine_switch(std::string(c.switch_name), c.switch_value);
    auto started = start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.error);
    State s = state();
    EXPECT_EQ(s.status, "disconnected");
    EXPECT_TRUE(s.server.is_null());
    ASSERT_FALSE(s.logs.empty());
    EXPECT_EQ(s.logs.back(), "Ошибка запуска: " + c.error);
    EXPECT_EQ(proxy_enable(), 0u);
    EXPECT_EQ(proxy_server(), std::nullopt);
    expect_no_engine(c.image);
  }
}

TEST_F(ConnectionCommandsTest, AFailingSubscriptionServerFallsBackOnTheLastDownloadedList) {
  // A link of this test alone: what this run downloaded is remembered for
  // the rest of the process.
  AppSettings settings;
  settings.core = "xray";
  settings.subscriptionUrl = server_->base_url() + "/sub/remembered";
  ASSERT_TRUE(save_settings(settings).ok());
  // Stalled requests end after a short time-out here, not the real one.
  platform::set_http_test_routing({.timeout = std::chrono::milliseconds(500)});
  struct ClearRouting {
    ~ClearRouting() { testing::clear_http_test_routing(); }
  } clear_routing;
  struct Failure {
    std::string name;
    testing::ScriptedResponse response;
    std::string error_start;
  };
  const Failure failures[] = {
      {"server error", {.status = 500}, "Не удалось скачать подписку. primary: HTTP 500"},
      {"garbage", {.body = "<html>502 Bad Gateway</html>"}, ""},
      {"dropped", {.body = kSubscription, .truncate_body = true}, "Не удалось скачать подписку. primary: "},
      {"stalled", {.body = kSubscription, .delay = std::chrono::seconds(5)},
       "Не удалось скачать подписку. primary: "},
  };
  // Nothing downloaded yet in this run: the start fails as the download did.
  server_->route("/sub/remembered", failures[0].response);
  auto refused = start();
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), ::testing::StartsWith(failures[0].error_start));
  EXPECT_EQ(state().status, "disconnected");

  server_->route("/sub/remembered", {.body = kSubscription});
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  ASSERT_TRUE(call("stop_vpn").ok());

  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    server_->route("/sub/remembered", f.response);
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error();
    const State s = state();
    EXPECT_EQ(s.status, "connected");
    EXPECT_EQ(s.server, "nl-1");
    ASSERT_GE(s.logs.size(), 2u);
    EXPECT_EQ(s.logs[0], "Подключение: Amsterdam");
    EXPECT_THAT(s.logs[1], ::testing::StartsWith(
                               "Подписка не загрузилась, сервер взят из списка последней успешной загрузки: " +
                               f.error_start));
    EXPECT_EQ(proxy_server(), "127.0.0.1:2081");
    ASSERT_TRUE(call("stop_vpn").ok());
    // The remembered list decides as a fresh one would.
    auto unknown = start("xx-9");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Сервер не найден: xx-9");
  }

  // Another link has no list of its own yet.
  settings.subscriptionUrl = server_->base_url() + "/sub/other-remembered";
  ASSERT_TRUE(save_settings(settings).ok());
  server_->route("/sub/other-remembered", {.status = 500});
  auto other_refused = start();
  ASSERT_FALSE(other_refused.ok());
  EXPECT_THAT(other_refused.error(), ::testing::StartsWith(failures[0].error_start));
}

// mihomo's home folder where mihomo looks for it: in a home of the test's own.
class MihomoHome {
 public:
  explicit MihomoHome(const fs::path& home) : home_(home), dir_(home / ".config" / "mihomo") {}
  const fs::path& dir() const { return dir_; }

 private:
  fs::path home_;
  fs::path dir_;
#ifdef _WIN32
  ScopedEnv user_{"USERPROFILE", home_.string()};
#else
  ScopedEnv user_{"HOME", home_.string()};
#endif
  ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv clash_{"CLASH_HOME_DIR", std::nullopt};
};

TEST_F(ConnectionCommandsTest, MihomosEmptyHomeGetsTheCountryDatabaseShippedBesideIt) {
  const MihomoHome home(dir_.path() / "home");
  const fs::path shipped = work_ / "binaries" / std::string(MIHOMO_COUNTRY_DB_FILE);
  ASSERT_TRUE(platform::write_file(shipped, "shipped database").ok());
  save({.core = "mihomo"});
  auto started = start();
  ASSERT_TRUE(started.ok()) << started.error();
  const fs::path placed = home.dir() / std::string(MIHOMO_COUNTRY_DB_FILE);
  EXPECT_EQ(read(placed), "shipped database");
  auto logs = state().logs;
  EXPECT_NE(std::find(logs.begin(), logs.end(), "База стран для mihomo положена в " + path_display_text(placed)),
            logs.end());
  ASSERT_TRUE(call("stop_vpn").ok());

  // A database already there is mihomo's own: never replaced.
  ASSERT_TRUE(platform::write_file(shipped, "a newer shipped database").ok());
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  EXPECT_EQ(read(placed), "shipped database");
  logs = state().logs;
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) { return l.starts_with("База стран для mihomo"); }),
            0);
}

TEST_F(ConnectionCommandsTest, AMihomoThatFindsNoCountryDatabaseFailsSayingSo) {
  const MihomoHome home(dir_.path() / "home");
  ScopedEnv no_db(std::string(testing::FAKE_ENGINE_NO_COUNTRY_DB), "1");
  const std::string error = "Mihomo не запустился: в его папке " + path_display_text(home.dir()) +
                            " нет базы стран (geoip.metadb), а скачать её не удалось: can't download "
                            "MMDB: dns resolve failed: couldn't find ip";
  for (const char* mode : {"proxy", "tun"}) {
    SCOPED_TRACE(mode);
    save({.core = "mihomo", .connectionMode = mode});
    auto started = start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), error);
    const State s = state();
    EXPECT_EQ(s.status, "disconnected");
    EXPECT_EQ(s.logs.back(), "Ошибка запуска: " + error);
    EXPECT_EQ(proxy_enable(), 0u);
  }
}

TEST_F(ConnectionCommandsTest, ALateListenerIsWaitedFor) {
  save({.core = "xray"});
  ScopedEnv late(std::string(testing::FAKE_ENGINE_LISTEN_DELAY_MS), "500");
  auto started = start();
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(state().status, "connected");
  EXPECT_EQ(proxy_server(), "127.0.0.1:2081");
}

TEST_F(ConnectionCommandsTest, ASecondStartIsRefusedAndTouchesNothing) {
  save({.core = "xray"});
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  const State before = state();
  auto again = start("fi-1");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "VPN уже запущен");
  const State after = state();
  EXPECT_EQ(after.status, "connected");
  EXPECT_EQ(after.server, "nl-1");
  EXPECT_EQ(pipeline_lines(after.logs), pipeline_lines(before.logs));
  EXPECT_TRUE(!testing::local_port_free(2081));
}

TEST_F(ConnectionCommandsTest, AnEngineThatDiesIsNoticedByTheNextPoll) {
  save({.core = "xray"});
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  const auto logs_before = state().logs;
  testing::kill_fake_engines("xray.exe");
  State s;
  for (int i = 0; i < 200; ++i) {
    s = state();
    if (s.status != "connected") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(s.status, "disconnected");
  EXPECT_TRUE(s.server.is_null());
  // No line marks the death; the earlier lines stay.
  EXPECT_THAT(pipeline_lines(s.logs), ElementsAreArray(pipeline_lines(logs_before)));
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), std::nullopt);
}

// The lines of the connection log, read without any command.
TEST_F(ConnectionCommandsTest, AnEngineThatDiesIsNoticedWithoutAnyPoll) {
  save({.core = "xray"});
  ScopedEnv dies(std::string(testing::FAKE_ENGINE_EXIT_AFTER_MS), "1000");
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  AppState& app = *shared_.app_state;
  const auto logs_before = pipeline_lines(log_lines(app));
  // No get_vpn_state from here on: the native side alone must notice.
  bool disconnected = false;
  for (int i = 0; i < 1000 && !disconnected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto runtime = app.runtime.lock();
    disconnected = runtime->status == VpnStatus::kDisconnected && !runtime->core_process &&
                   !runtime->current_server_id;
  }
  ASSERT_TRUE(disconnected);
  // The watch switches the proxy off while it holds `transitions`.
  { std::lock_guard settled(app.transitions); }
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), std::nullopt);
  EXPECT_THAT(pipeline_lines(log_lines(app)), ElementsAreArray(logs_before));
  State s = state();
  EXPECT_EQ(s.status, "disconnected");
  EXPECT_TRUE(s.server.is_null());
}

// Another program listening on 127.0.0.1:<port>: the fake engine under its
// own file name (so no kill by an engine's image name reaches it), started
// by the test. It ends with the test or when dropped.
class ForeignListener {
 public:
  explicit ForeignListener(std::uint16_t port) {
    ScopedEnv on_port(std::string(testing::FAKE_ENGINE_PORT), std::to_string(port));
    ScopedEnv no_exit(std::string(testing::FAKE_ENGINE_EXIT_CODE), std::nullopt);
    ScopedEnv listens(std::string(testing::FAKE_ENGINE_NO_LISTEN), std::nullopt);
    // Any readable file serves as its configuration.
    auto child = platform::spawn_with_output_pipes(
        testing::fake_engine_path(), {"run", "-config", testing::fake_engine_path().string()});
    EXPECT_TRUE(child.ok()) << child.error();
    if (!child.ok()) return;
    process_ = std::move(child->process);
    for (int i = 0; i < 500 && testing::local_port_free(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(testing::local_port_free(port)) << "the other program never listened on " << port;
  }
  ~ForeignListener() {
    if (process_ && process_->terminate(1).ok()) (void)process_->wait();
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  std::uint32_t id() const { return process_ ? process_->id() : 0; }

 private:
  std::optional<platform::ChildProcess> process_;
};

struct EngineCase {
  std::string core;
  std::string image;
  std::uint16_t port;
};
const EngineCase kEngines[] = {
    {"xray", "xray.exe", 2081},
    {"sing-box", "sing-box-x86_64-pc-windows-msvc.exe", 2080},
    {"mihomo", "mihomo.exe", 7890},
};

TEST_F(ConnectionCommandsTest, APortTakenBeforeTheStartFailsItAndStartsNoEngine) {
  for (const auto& c : kEngines) {
    SCOPED_TRACE(c.core);
    save({.core = c.core});
    ForeignListener other(c.port);
    auto started = start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Порт 127.0.0.1:" + std::to_string(c.port) +
                                   " занят другой программой. Закройте её или освободите порт и подключитесь снова");
    const State s = state();
    EXPECT_EQ(s.status, "disconnected");
    EXPECT_EQ(s.logs.back(), "Ошибка запуска: " + started.error());
    // The engine was never started: nothing of it reached the log.
    EXPECT_THAT(s.logs, ::testing::Not(::testing::Contains(::testing::StartsWith("INFO fake"))));
    EXPECT_EQ(testing::count_processes(c.image), 0);
    EXPECT_EQ(proxy_enable(), 0u);
    EXPECT_EQ(proxy_server(), std::nullopt);
  }
}

// A listener of another program on xray's port before the start, of each
// kind that takes connections to 127.0.0.1: the start is refused. (The check
// is the same for every engine; each engine's port is in the test above.)
TEST_F(ConnectionCommandsTest, ListenersThatTakeLoopbackConnectionsRefuseTheStart) {
  save({.core = "xray"});
  for (const testing::ListenerKind& kind : testing::listener_kinds()) {
    if (!kind.takes_loopback) continue;
    SCOPED_TRACE(kind.name);
    testing::FamilyListener other(kind.address(2081), kind.v6only);
    ASSERT_EQ(other.error(), "");
    auto started = start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(),
              "Порт 127.0.0.1:2081 занят другой программой. Закройте её или освободите порт и подключитесь снова");
    EXPECT_EQ(testing::count_processes("xray.exe"), 0);
    EXPECT_EQ(proxy_enable(), 0u);
  }
}

// Listeners on xray's port that take no connections to 127.0.0.1
// (IPv6-only on ::, Windows' default, on ::1, on 127.0.0.2): the engine
// starts and serves.
TEST_F(ConnectionCommandsTest, ListenersThatTakeNoLoopbackConnectionsLeaveThePortToTheEngine) {
  save({.core = "xray"});
  for (const testing::ListenerKind& kind : testing::listener_kinds()) {
    if (kind.takes_loopback) continue;
    SCOPED_TRACE(kind.name);
    testing::FamilyListener beside(kind.address(2081), kind.v6only);
    ASSERT_EQ(beside.error(), "");
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(state().status, "connected");
    EXPECT_EQ(proxy_server(), "127.0.0.1:2081");
    ASSERT_TRUE(call("stop_vpn").ok());
  }
}

TEST_F(ConnectionCommandsTest, AListenerOfAnotherProgramDuringTheWaitIsNotTakenForTheEngine) {
  {
    ForeignListener probe(2081);
    auto holder = platform::loopback_port_holder(2081, probe.id());
    ASSERT_TRUE(holder.ok()) << holder.error();
    if (*holder == platform::PortHolder::kUnknown) {
      GTEST_SKIP() << "this system's TCP tables name no listener's owner (Wine 8 gives 0)";
    }
    ASSERT_EQ(*holder, platform::PortHolder::kProcess);
  }
  // The engine cannot open its port and runs on (as mihomo does when the
  // port is taken); another program opens the port meanwhile.
  ScopedEnv never_listens(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  for (const auto& c : kEngines) {
    SCOPED_TRACE(c.core);
    save({.core = c.core});
    StartOptions options = shared_.app_state->start_options;
    options.local_proxy_wait_timeout = std::chrono::seconds(60);
    shared_.app_state = std::make_shared<AppState>(options);
    AppState& app = *shared_.app_state;
    std::future<CommandAnswer> starting = std::async(std::launch::async, [&] { return start(); });
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto lines = log_lines(app);
      waiting = std::find(lines.begin(), lines.end(), "Шаг 7: ожидание старта локального proxy") != lines.end();
    }
    ASSERT_TRUE(waiting) << "the start never reached its wait";
    ForeignListener other(c.port);
    CommandAnswer started = starting.get();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "Порт 127.0.0.1:" + std::to_string(c.port) +
                                   " занят другой программой. Закройте её или освободите порт и подключитесь снова");
    EXPECT_EQ(state().status, "disconnected");
    EXPECT_EQ(proxy_enable(), 0u);
    EXPECT_EQ(proxy_server(), std::nullopt);
    expect_no_engine(c.image);
  }
}

TEST_F(ConnectionCommandsTest, EveryEndOfAnEngineAsksItToEndBeforeKillingIt) {
  if (!testing::engines_hear_requests_to_end()) {
    GTEST_SKIP() << "no console break can be sent here (Wine 8: GenerateConsoleCtrlEvent fails)";
  }
  struct Case {
    std::string name;
    bool engine_ignores;  // then only the kill after the grace ends it
    std::string how;      // "stop", "quit" or "failed start"
  };
  const Case cases[] = {
      {"stop", false, "stop"},
      {"stop, the request ignored", true, "stop"},
      {"quit", false, "quit"},
      {"failed TUN start", false, "failed start"},
      {"failed TUN start, the request ignored", true, "failed start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shared_.app_state = std::make_shared<AppState>(shared_.app_state->start_options);
    AppState& app = *shared_.app_state;
    std::optional<ScopedEnv> ignores;
    if (c.engine_ignores) ignores.emplace(std::string(testing::FAKE_ENGINE_IGNORE_STOP), "1");
    std::optional<ScopedEnv> tun_error;
    if (c.how == "failed start") {
      save({.connectionMode = "tun"});
      tun_error.emplace(std::string(testing::FAKE_ENGINE_TUN_ERROR), "1");
      ASSERT_FALSE(start().ok());
    } else {
      save({.core = "xray"});
      { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
      if (c.how == "stop") {
        ASSERT_TRUE(call("stop_vpn").ok());
      } else {
        cleanup_on_quit(&app);
      }
    }
    const std::string image = c.how == "failed start" ? "mihomo.exe" : "xray.exe";
    EXPECT_EQ(testing::count_processes(image), 0) << "the engine outlived its end";
    // Its last words come through its reader thread.
    bool asked = false;
    for (int i = 0; i < 500 && !asked; ++i) {
      const auto lines = log_lines(app);
      asked = std::find(lines.begin(), lines.end(), testing::FAKE_ENGINE_ASKED_TO_END) != lines.end();
      if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(asked) << "the engine was not asked to end";
    EXPECT_EQ(proxy_enable(), 0u);
  }
}

// A proxy left on at an engine's port where nothing takes connections to
// 127.0.0.1: nothing listens, only listeners that do not take them do, or an
// engine runs but serves another port.
TEST_F(ConnectionCommandsTest, AtStartUpAProxyLeftOnAPortWhereNothingServesIsSwitchedOff) {
  for (std::uint16_t port : {2081, 2080, 7890}) {
    std::vector<std::optional<testing::ListenerKind>> dead = {std::nullopt};
    for (const testing::ListenerKind& kind : testing::listener_kinds()) {
      if (!kind.takes_loopback) dead.push_back(kind);
    }
    for (const auto& kind : dead) {
      SCOPED_TRACE(std::to_string(port) + ", " + (kind ? kind->name : "nothing listens"));
      std::optional<testing::FamilyListener> listener;
      if (kind) {
        listener.emplace(kind->address(port), kind->v6only);
        ASSERT_EQ(listener->error(), "");
      }
      expect_switched_off_at_start_up(port);
    }
    SCOPED_TRACE(std::to_string(port) + ", an engine serves another port");
    RunningEngine elsewhere(work_ / "binaries" / "xray.exe", port == 2081 ? 2080 : 2081);
    expect_switched_off_at_start_up(port);
  }
}

// A proxy at an engine's port that a listener of another program serves,
// of any kind that takes connections to 127.0.0.1 (7890 is the usual port
// of other clients of the same engines), stays.
TEST_F(ConnectionCommandsTest, AtStartUpAProxyThatAnotherProgramServesStays) {
  for (std::uint16_t port : {2081, 2080, 7890}) {
    for (const testing::ListenerKind& kind : testing::listener_kinds()) {
      if (!kind.takes_loopback) continue;
      SCOPED_TRACE(std::to_string(port) + ", " + kind.name);
      testing::FamilyListener served(kind.address(port), kind.v6only);
      ASSERT_EQ(served.error(), "");
      const std::string server = "127.0.0.1:" + std::to_string(port);
      set_proxy(1, server);
      SharedObjects fresh = make_shared_objects();
      EXPECT_EQ(proxy_enable(), 1u);
      EXPECT_EQ(proxy_server(), server);
      EXPECT_TRUE(log_lines(*fresh.app_state).empty());
    }
  }
}

// An engine of a run that crashed just before, still serving while it ends:
// the start-up waits for it, then switches the proxy off.
TEST_F(ConnectionCommandsTest, AtStartUpAnEngineThatIsStillEndingIsWaitedFor) {
  ScopedEnv ends(std::string(testing::FAKE_ENGINE_EXIT_AFTER_MS), "1000");
  RunningEngine ending(work_ / "binaries" / "xray.exe", 2081);
  expect_switched_off_at_start_up(2081);
  EXPECT_EQ(testing::count_processes("xray.exe"), 0);
}

TEST_F(ConnectionCommandsTest, AtStartUpEveryOtherProxyIsLeftAlone) {
  struct Case {
    std::string name;
    std::uint32_t enable;
    std::string server;
    bool engine_running;
  };
  const Case cases[] = {
      {"another program's proxy", 1, "127.0.0.1:3128", false},
      {"a proxy elsewhere", 1, "proxy.example.com:7890", false},
      {"per-protocol form", 1, "http=127.0.0.1:7890;https=127.0.0.1:7890", false},
      {"switched off", 0, "127.0.0.1:7890", false},
      {"an engine runs", 1, "127.0.0.1:2081", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_proxy(c.enable, c.server);
    // Serving beyond the start-up's wait for ending engines.
    std::optional<RunningEngine> engine;
    if (c.engine_running) engine.emplace(work_ / "binaries" / "xray.exe", 2081);
    SharedObjects fresh = make_shared_objects();
    EXPECT_EQ(proxy_enable(), c.enable);
    EXPECT_EQ(proxy_server(), c.server);
    EXPECT_TRUE(log_lines(*fresh.app_state).empty());
  }
}

TEST_F(ConnectionCommandsTest, AQuitDuringAStartStopsItAndLeavesNoEngineNorProxy) {
  struct Case {
    std::string name;
    std::string core;
    std::string mode;
    std::string waiting_line;
    std::string image;
  };
  const Case cases[] = {
      {"port wait", "xray", "proxy", "Шаг 7: ожидание старта локального proxy", "xray.exe"},
      {"TUN pause", "mihomo", "tun", "Шаг 7: ожидание запуска Mihomo TUN", "mihomo.exe"},
  };
  ScopedEnv never_listens(std::string(testing::FAKE_ENGINE_NO_LISTEN), "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save({.core = c.core, .connectionMode = c.mode});
    // Waits far longer than the test: only the quit can end them.
    StartOptions options = shared_.app_state->start_options;
    options.local_proxy_wait_timeout = std::chrono::minutes(5);
    options.tun_start_delay = std::chrono::minutes(5);
    shared_.app_state = std::make_shared<AppState>(options);
    AppState& app = *shared_.app_state;
    ASSERT_TRUE(proxy_key().set_value("ProxyEnable", platform::registry_dword_value(1)).ok());

    std::future<CommandAnswer> starting = std::async(std::launch::async, [&] { return start(); });
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto lines = log_lines(app);
      waiting = std::find(lines.begin(), lines.end(), c.waiting_line) != lines.end();
    }
    ASSERT_TRUE(waiting) << "the start never reached its wait";
    ASSERT_EQ(testing::count_processes(c.image), 1);

    cleanup_on_quit(&app);
    // The start has ended by the time the quit's clean-up returns.
    ASSERT_EQ(starting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    CommandAnswer started = starting.get();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), START_STOPPED_TEXT);
    EXPECT_EQ(log_lines(app).back(), "Ошибка запуска: " + std::string(START_STOPPED_TEXT));
    expect_no_engine(c.image);
    EXPECT_EQ(proxy_enable(), 0u);
    EXPECT_EQ(proxy_server(), std::nullopt);
    State s = state();
    EXPECT_EQ(s.status, "disconnected");
    EXPECT_TRUE(s.server.is_null());

    // Nothing starts once the quit has begun.
    CommandAnswer again = start();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), QUIT_STARTED_TEXT);
    EXPECT_EQ(testing::count_processes(c.image), 0);
  }
}

TEST_F(ConnectionCommandsTest, RefusalsLeaveTheStateAndLogAlone) {
  ASSERT_TRUE(call("stop_vpn").ok());  // one line to keep
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {Json{{"serverId", "NL-1"}}, "Сервер не найден: NL-1"},
      {Json{{"serverId", " nl-1"}}, "Сервер не найден:  nl-1"},
      {Json::object(),
       "invalid args `serverId` for command `start_vpn`: command start_vpn missing required key "
       "serverId"},
  };
  for (const auto& c : cases) {
    auto answer = call("start_vpn", c.args);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.error);
  }
  ASSERT_TRUE(save_settings({}).ok());  // blank link: an empty list
  auto answer = start();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Subscription URL не указан или не содержит доступных серверов");
  State s = state();
  EXPECT_EQ(s.status, "disconnected");
  EXPECT_EQ(s.logs, std::vector<std::string>{"Отключено. Windows proxy сброшен"});
}

TEST_F(ConnectionCommandsTest, AMissingEngineFailsBeforeAnyStart) {
  save({.core = "xray"});
  fs::remove(work_ / "binaries" / "xray.exe");
  auto answer = start();
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), ::testing::StartsWith("Не удалось найти Xray. Проверены пути: "));
  EXPECT_THAT(answer.error(), HasSubstr(path_display_text(work_ / "binaries" / "xray.exe")));
  EXPECT_EQ(state().logs.back(), "Ошибка запуска: " + answer.error());
  EXPECT_EQ(proxy_enable(), 0u);
}

TEST_F(ConnectionCommandsTest, TheStateIsCompactJsonInFieldOrder) {
  auto fresh = call("get_vpn_state");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(*fresh, R"({"status":"disconnected","currentServerId":null,"logs":[]})");
  save({.core = "xray"});
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  auto connected = call("get_vpn_state");
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_THAT(*connected, ::testing::StartsWith(
                              R"({"status":"connected","currentServerId":"nl-1","logs":["Подключение: Amsterdam",)"));
}

TEST_F(ConnectionCommandsTest, TheTwoSystemCommandsAnswerNull) {
  ASSERT_TRUE(proxy_key().set_value("ProxyServer", platform::registry_text_value("x:1")).ok());
  auto reset = call("reset_windows_proxy");
  ASSERT_TRUE(reset.ok()) << reset.error();
  EXPECT_EQ(*reset, "null");
  EXPECT_EQ(proxy_server(), std::nullopt);
  auto kill = call("kill_sing_box");
  ASSERT_TRUE(kill.ok()) << kill.error();
  EXPECT_EQ(*kill, "null");
}

// A holder that failed while holding the lock leaves it broken for good.
template <typename T>
void break_lock(Guarded<T>& guarded) {
  try {
    auto held = guarded.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(ConnectionCommandsTest, ABrokenRuntimeLockFailsTheCommandsButQuitStillCleansUp) {
  save({.core = "xray"});
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  break_lock(shared_.app_state->runtime);
  for (auto name : {"start_vpn", "stop_vpn", "get_vpn_state"}) {
    auto answer = call(name, Json{{"serverId", "nl-1"}});
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error(), "Не удалось получить lock runtime") << name;
  }
  EXPECT_EQ(proxy_enable(), 1u);
  cleanup_on_quit(shared_.app_state.get());
  expect_no_engine("xray.exe");
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), std::nullopt);
}

TEST_F(ConnectionCommandsTest, ABrokenLogLockDropsLinesAndFailsThePoll) {
  ASSERT_TRUE(call("stop_vpn").ok());
  SharedLog log = shared_.app_state->runtime.lock()->logs;
  break_lock(*log);
  auto polled = call("get_vpn_state");
  ASSERT_FALSE(polled.ok());
  EXPECT_EQ(polled.error(), "Не удалось получить lock логов");
  save({.core = "xray"});
  { auto s = start(); ASSERT_TRUE(s.ok()) << s.error(); }
  EXPECT_EQ(proxy_server(), "127.0.0.1:2081");
  // Nothing was cleared and nothing was added.
  EXPECT_EQ(*log->lock(), LogLines{"Отключено. Windows proxy сброшен"});
  ASSERT_TRUE(call("stop_vpn").ok());
  expect_no_engine("xray.exe");
}

}  // namespace
}  // namespace velmora
