// velmora-devserver: serves the built interface and the real native side to
// a browser on 127.0.0.1, for end-to-end tests; never shipped.
//
//   velmora-devserver --port N [--services FILE] [--ui DIR]
//
// Routes:
//   GET  /, /index.html      the page, with the HTTP bridge script put first
//   GET  /<file>             the built interface's files (ui/dist)
//   GET  /__velmora/http-bridge.js   the host object over HTTP (ui/tests/browser)
//   POST /__bridge           one call {"id","name","args"} through the shell's bridge
//   GET  /__events?after=N   events after the N-th ({"next", "events": [...]});
//                            waits up to 20 s for one; after=-1 only gives "next"
//   POST /__test/second-launch  {"args": [...]}: a second launch with these
//                            arguments (the deep-link events, the pending queue)
//   POST /__test/emit        {"event", "payload"}: any event
//   POST /__test/services    members replacing those of the services script
//   GET  /__test/log         what the page asked of the shell services
//
// The native side runs as in the program: one set of shared objects, the
// environment (LOCALAPPDATA, VELMORA_HOST_REGISTRY, ...) and the HTTP test
// routing of VELMORA_TEST_CONNECT_TO / VELMORA_TEST_CA_FILE. The first line on
// standard output is "listening on http://127.0.0.1:<port>/".
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "native/common/json.h"
#include "native/platform/files.h"
#include "native/platform/http.h"
#include "native/shell/app/shell.h"
#include "native/shell/app/tray.h"
#include "native/shell/bridge/bridge.h"
#include "native/shell/bridge/page_host.h"
#include "tests/devserver/http_server.h"
#include "tests/devserver/scripted_services.h"
#include "tests/support/http_test_server.h"

namespace velmora::devserver {
namespace {

struct Options {
  std::uint16_t port = 0;
  std::string services_file;
  std::filesystem::path ui_dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "ui" / "dist";
  std::filesystem::path bridge_script =
      std::filesystem::path(VELMORA_SOURCE_DIR) / "ui" / "tests" / "browser" / "http-bridge.js";
};

// Every event sent to the page, numbered from 0.
class EventLog {
 public:
  void push(std::string_view event, std::string_view payload_json) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(Json{{"event", event}, {"payload", std::string(payload_json)}});
    }
    wake_.notify_all();
  }

  Json after(long long seen) {
    std::unique_lock lock(mutex_);
    Json answer = Json::object();
    if (seen >= 0) {
      wake_.wait_for(lock, std::chrono::seconds(20),
                     [&] { return static_cast<long long>(events_.size()) > seen; });
      Json list = Json::array();
      for (size_t i = static_cast<size_t>(seen); i < events_.size(); ++i) list.push_back(events_[i]);
      answer["events"] = std::move(list);
    }
    answer["next"] = events_.size();
    return answer;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Json> events_;
};

// The OS shell of the devserver: the scripted services stand in for the
// window, dialogs, clipboard and notification; events go to the event log.
class DevShell final : public OsShell {
 public:
  DevShell(ScriptedServices& services, EventLog& events) : services_(services), events_(events) {}
  ShellWindow* main_window() override { return &services_; }
  Status create_tray(const std::vector<TrayMenuItem>&) override { return Ok(); }
  void emit(std::string_view event, std::string_view payload_json) override { events_.push(event, payload_json); }
  void show_message(const MessageDialog& dialog, std::function<void()> done) override {
    services_.show_message(dialog, std::move(done));
  }
  void ask(const AskDialog& dialog, std::function<void(bool)> done) override {
    services_.ask(dialog, std::move(done));
  }
  void quit_loop(int code) override { std::exit(code); }
  ClipboardRead read_clipboard() override { return services_.read_clipboard(); }
  Status show_notification(const SubscriptionToast& toast) override { return services_.show_notification(toast); }

 private:
  ScriptedServices& services_;
  EventLog& events_;
};

HttpReply json_reply(const Json& value, int status = 200) {
  Result<std::string> text = to_compact_json(value);
  return HttpReply{status, "application/json", text ? *text : "null"};
}

HttpReply error_reply(int status, std::string_view text) {
  return HttpReply{status, "text/plain; charset=utf-8", std::string(text)};
}

std::string_view mime_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

Result<std::optional<LoadedAsset>> read_page_file(const std::filesystem::path& path) {
  Result<std::optional<std::string>> bytes = platform::read_file(path);
  if (!bytes) return bytes.err();
  if (!*bytes) return std::optional<LoadedAsset>();
  return std::optional<LoadedAsset>(LoadedAsset{std::string(mime_of(path)), std::move(**bytes)});
}

Result<std::string> read_whole(const std::filesystem::path& path) {
  Result<std::optional<std::string>> bytes = platform::read_file(path);
  if (!bytes) return bytes.err();
  if (!*bytes) return Err("missing " + path.string());
  return std::move(**bytes);
}

// Only plain file names below the folder: no "..", no empty or dot segments.
std::optional<std::filesystem::path> file_below(const std::filesystem::path& dir, std::string_view url_path) {
  std::filesystem::path out = dir;
  size_t start = 1;
  while (start <= url_path.size()) {
    size_t end = url_path.find('/', start);
    if (end == std::string_view::npos) end = url_path.size();
    const std::string_view part = url_path.substr(start, end - start);
    if (part.empty() || part.front() == '.' || part.find('\\') != std::string_view::npos ||
        part.find('%') != std::string_view::npos) {
      return std::nullopt;
    }
    out /= std::string(part);
    start = end + 1;
  }
  return out;
}

class DevServer {
 public:
  DevServer(Options options, Json script)
      : options_(std::move(options)),
        services_(std::move(script)),
        shell_(services_, events_),
        app_(shell_),
        bridge_(app_.shared(), services_) {}

  HttpReply handle(const HttpRequest& request) {
    const std::string& path = request.path;
    if (request.method == "POST") {
      if (path == "/__bridge") return call(request.body);
      Result<Json> body = parse_json(request.body.empty() ? "{}" : request.body);
      if (!body || !body->is_object()) return error_reply(400, "body must be a JSON object");
      if (path == "/__test/second-launch") return second_launch(*body);
      if (path == "/__test/emit") {
        Result<std::string> payload = to_compact_json(body->value("payload", Json()));
        if (!payload || !body->contains("event") || !(*body)["event"].is_string()) {
          return error_reply(400, "need event and payload");
        }
        events_.push((*body)["event"].get<std::string>(), *payload);
        return json_reply(nullptr);
      }
      if (path == "/__test/services") {
        services_.update_script(*body);
        return json_reply(nullptr);
      }
      return error_reply(404, "no such route");
    }
    if (request.method != "GET") return error_reply(405, "GET or POST");
    if (path == "/__events") return json_reply(events_.after(after_of(request.query)));
    if (path == "/__test/log") return json_reply(services_.log());
    if (path == "/__velmora/http-bridge.js") return file(options_.bridge_script);
    if (path == "/" || path == "/index.html") return page();
    std::optional<std::filesystem::path> target = file_below(options_.ui_dir, path);
    if (!target) return error_reply(403, "forbidden path");
    return file(*target);
  }

 private:
  // Bridge::handle belongs to one UI thread: connections take turns.
  HttpReply call(const std::string& text) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> body = answer->get_future();
    {
      std::lock_guard lock(ui_thread_);
      bridge_.handle(text, [answer](std::optional<std::int64_t>, CommandAnswer result) {
        answer->set_value(http_answer_body(result));
      });
    }
    return HttpReply{200, "application/json", body.get()};
  }

  HttpReply second_launch(const Json& body) {
    std::vector<std::string> args;
    const auto list = body.find("args");
    if (list == body.end() || !list->is_array()) return error_reply(400, "need args");
    for (const Json& a : *list) {
      if (!a.is_string()) return error_reply(400, "args are texts");
      args.push_back(a.get<std::string>());
    }
    std::lock_guard lock(ui_thread_);
    on_second_instance(app_, args, "");
    return json_reply(nullptr);
  }

  static long long after_of(const std::string& query) {
    constexpr std::string_view key = "after=";
    const size_t at = query.find(key);
    if (at == std::string::npos) return -1;
    return std::strtoll(query.c_str() + at + key.size(), nullptr, 10);
  }

  // A file of the page, answered as the web views answer theirs.
  static HttpReply file(const std::filesystem::path& path) {
    AssetAnswer answer = answer_asset(read_page_file(path));
    if (answer.status != 200) return error_reply(answer.status, answer.reason);
    return HttpReply{answer.status, std::move(answer.content_type), std::move(answer.body)};
  }

  // The page with the bridge script before any of its own.
  HttpReply page() {
    Result<std::string> html = read_whole(options_.ui_dir / "index.html");
    if (!html) return error_reply(404, html.error() + " (build ui/ first)");
    const std::string tag =
        "<script src=\"/__velmora/http-bridge.js\" data-events=\"/__events\"></script>";
    const size_t head = html->find("<head>");
    if (head == std::string::npos) return error_reply(500, "index.html has no <head>");
    html->insert(head + 6, tag);
    return HttpReply{200, asset_content_type("text/html"), std::move(*html)};
  }

  Options options_;
  ScriptedServices services_;
  EventLog events_;
  DevShell shell_;
  ShellApp app_;
  std::mutex ui_thread_;
  Bridge bridge_;
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Err("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (*end != '\0' || port > 65535) return Err("bad port " + value);
      options.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--services") {
      options.services_file = value;
    } else if (arg == "--ui") {
      options.ui_dir = value;
    } else {
      return Err("unknown option " + arg);
    }
  }
  return options;
}

int run(int argc, char** argv) {
  Result<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "velmora-devserver: " << options.error()
              << "\nusage: velmora-devserver --port N [--services FILE] [--ui DIR]" << std::endl;
    return 2;
  }
  Json script = Json::object();
  if (!options->services_file.empty()) {
    Result<std::string> text = read_whole(options->services_file);
    Result<Json> parsed = text ? parse_json(*text) : Result<Json>(text.err());
    if (!parsed || !parsed->is_object()) {
      std::cerr << "velmora-devserver: services file: " << (parsed ? "not an object" : parsed.error())
                << std::endl;
      return 2;
    }
    script = std::move(*parsed);
  }
  Result<platform::HttpTestRouting> routing = testing::http_test_routing_from_env();
  if (!routing) {
    std::cerr << "velmora-devserver: " << routing.error() << std::endl;
    return 2;
  }
  platform::set_http_test_routing(std::move(*routing));

  const std::uint16_t port = options->port;
  DevServer dev(std::move(*options), std::move(script));
  Result<std::unique_ptr<HttpServer>> server =
      HttpServer::listen(port, [&dev](const HttpRequest& request) { return dev.handle(request); });
  if (!server) {
    std::cerr << "velmora-devserver: listen: " << server.error() << std::endl;
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << (*server)->port() << "/" << std::endl;
  (*server)->serve();
  return 1;
}

}  // namespace
}  // namespace velmora::devserver

int main(int argc, char** argv) { return velmora::devserver::run(argc, argv); }
