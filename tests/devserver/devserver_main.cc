// velmora-devserver: serves the built interface and the real native side to
// a browser on 127.0.0.1, for end-to-end tests; never shipped.
//
//   velmora-devserver --port N [--services FILE] [--ui DIR]
//
// Routes:
//   the page's own (dev_page.h): the page with the bridge's script first,
//                            the built interface's files (ui/dist), the page's
//                            calls and the scripts run in it (answers, events)
//   POST /__bridge           for the test driver: one call {"id","name","args"}
//                            straight to the shell's bridge, answered in the body
//   POST /__test/second-launch  {"args": [...]}: a second launch with these
//                            arguments (the deep-link events, the pending queue)
//   POST /__test/emit        {"event", "payload"}: any event
//   POST /__test/services    members replacing those of the services script
//   GET  /__test/log         what the page asked of the shell services
//
// The native side runs as in the program: one set of shared objects, the
// environment (LOCALAPPDATA, VELMORA_HOST_REGISTRY, ...) and the HTTP test
// routing of VELMORA_TEST_CONNECT_TO / VELMORA_TEST_CA_FILE; one task queue
// plays the UI thread. The first line on standard output is
// "listening on http://127.0.0.1:<port>/".
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "native/common/json.h"
#include "native/platform/files.h"
#include "native/platform/http.h"
#include "native/shell/app/shell.h"
#include "native/shell/app/tray.h"
#include "native/shell/bridge/bridge.h"
#include "tests/devserver/dev_page.h"
#include "tests/devserver/http_server.h"
#include "tests/devserver/scripted_services.h"
#include "tests/support/http_test_server.h"

namespace velmora::devserver {
namespace {

struct Options {
  std::uint16_t port = 0;
  std::string services_file;
  std::filesystem::path ui_dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "ui" / "dist";
};

// The OS shell of the devserver: the scripted services stand in for the
// window, dialogs, clipboard and notification; events go to the page.
class DevShell final : public OsShell {
 public:
  explicit DevShell(ScriptedServices& services) : services_(services) {}
  // The page that gets the events from now on (UI thread).
  void show(DevPage* page) { page_ = page; }

  ShellWindow* main_window() override { return &services_; }
  Status create_tray(const std::vector<TrayMenuItem>&) override { return Ok(); }
  void emit(std::string_view event, std::string_view payload_json) override {
    if (page_ != nullptr) page_->emit(event, payload_json);
  }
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
  DevPage* page_ = nullptr;
};

Result<std::string> read_whole(const std::filesystem::path& path) {
  Result<std::optional<std::string>> bytes = platform::read_file(path);
  if (!bytes) return bytes.err();
  if (!*bytes) return Err("missing " + path.string());
  return std::move(**bytes);
}

class DevServer {
 public:
  // `origin` is the page's, "http://127.0.0.1:<port>".
  DevServer(const Options& options, Json script, std::string origin)
      : services_(std::move(script)), shell_(services_), app_(shell_), bridge_(app_.shared(), services_) {
    run_on(ui_, [&] {
      page_ = std::make_unique<DevPage>(bridge_, std::move(origin), ui_, options.ui_dir);
      shell_.show(page_.get());
    });
  }
  ~DevServer() {
    run_on(ui_, [this] {
      shell_.show(nullptr);
      page_.reset();
    });
  }

  HttpReply handle(const HttpRequest& request) {
    if (std::optional<HttpReply> reply = page_->handle(request)) return std::move(*reply);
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
        run_on(ui_, [&] { shell_.emit((*body)["event"].get<std::string>(), *payload); });
        return json_reply(nullptr);
      }
      if (path == "/__test/services") {
        services_.update_script(*body);
        return json_reply(nullptr);
      }
      return error_reply(404, "no such route");
    }
    if (request.method != "GET") return error_reply(405, "GET or POST");
    if (path == "/__test/log") return json_reply(services_.log());
    return error_reply(404, "no such route");
  }

 private:
  // The driver's call, on the UI thread as the page's are; its answer comes
  // in the body.
  HttpReply call(const std::string& text) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> body = answer->get_future();
    ui_.push([this, text, answer] {
      bridge_.handle(text, [answer](std::optional<std::int64_t>, CommandAnswer result) {
        answer->set_value(http_answer_body(result));
      });
    });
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
    run_on(ui_, [&] { on_second_instance(app_, args, ""); });
    return json_reply(nullptr);
  }

  TaskQueue ui_;  // the UI thread; goes last
  ScriptedServices services_;
  DevShell shell_;
  ShellApp app_;
  Bridge bridge_;
  std::unique_ptr<DevPage> page_;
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

  // Requests wait in the backlog until the server serves, the devserver made.
  std::unique_ptr<DevServer> dev;
  Result<std::unique_ptr<HttpServer>> server =
      HttpServer::listen(options->port, [&dev](const HttpRequest& request) { return dev->handle(request); });
  if (!server) {
    std::cerr << "velmora-devserver: listen: " << server.error() << std::endl;
    return 1;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string((*server)->port());
  dev = std::make_unique<DevServer>(*options, std::move(script), origin);
  std::cout << "listening on " << origin << "/" << std::endl;
  (*server)->serve();
  return 1;
}

}  // namespace
}  // namespace velmora::devserver

int main(int argc, char** argv) { return velmora::devserver::run(argc, argv); }
