// The devserver's page over real HTTP on 127.0.0.1: the served page with the
// bridge's script before the page's own, calls that reach the bridge only from
// the page, answers and events through the script pump in order, and the
// built interface's files.
#include "tests/devserver/dev_page.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "native/platform/files.h"
#include "native/shell/app/fake_shell.h"
#include "native/shell/app/shell.h"
#include "tests/devserver/raw_http.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::devserver {
namespace {

constexpr char kIndex[] =
    "<!doctype html><html><head><title>t</title></head>"
    "<body><script defer src=\"./assets/index.js\"></script></body></html>";

class DevPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::write_file(dir_.path() / "index.html", kIndex).ok());
    std::filesystem::create_directory(dir_.path() / "assets");
    ASSERT_TRUE(platform::write_file(dir_.path() / "assets" / "index.js", "start()").ok());
    auto server = HttpServer::listen(0, [this](const HttpRequest& request) {
      std::optional<HttpReply> reply = page_->handle(request);
      return reply ? *reply : error_reply(404, "not the page's");
    });
    ASSERT_TRUE(server.ok()) << server.error();
    server_ = std::move(*server);
    own_ = "127.0.0.1:" + std::to_string(server_->port());
    page_ = run_on(ui_, [this] { return std::make_unique<DevPage>(bridge_, "http://" + own_, ui_, dir_.path()); });
    server_->serve_in_background();
  }
  void TearDown() override {
    run_on(ui_, [this] { page_.reset(); });
  }

  RawAnswer get(const std::string& target) {
    return exchange(server_->port(), "GET " + target + " HTTP/1.1\r\nHost: " + own_ + "\r\n");
  }

  // A call text as the page posts it, with these extra header lines.
  int post_call(const std::string& text, const std::string& headers) {
    return exchange(server_->port(),
                    "POST /__page/call HTTP/1.1\r\nHost: " + own_ + "\r\n" + headers +
                        "Content-Length: " + std::to_string(text.size()) + "\r\n",
                    text)
        .status;
  }

  // The scripts the pump gets after the `seen`-th.
  Json scripts_after(size_t seen) {
    RawAnswer answer = get("/__page/scripts?after=" + std::to_string(seen));
    EXPECT_EQ(answer.status, 200);
    Result<Json> batch = parse_json(answer.body);
    EXPECT_TRUE(batch.ok()) << answer.body;
    return batch ? *batch : Json();
  }

  testing::ScopedTempDir dir_;
  TaskQueue ui_;  // the UI thread; outlives the bridge's answers
  testing::FakeShell shell_;  // the window operations that reached the shell
  ShellApp app_{shell_};
  Bridge& bridge_ = app_.bridge();
  std::unique_ptr<HttpServer> server_;
  std::string own_;
  std::unique_ptr<DevPage> page_;
};

TEST_F(DevPageTest, ThePageRunsTheBridgeScriptBeforeItsOwn) {
  for (const char* target : {"/", "/index.html"}) {
    SCOPED_TRACE(target);
    RawAnswer page = get(target);
    ASSERT_EQ(page.status, 200);
    const size_t bridge = page.body.find("<script>(() => {\n  if (window.__VELMORA__) return;");
    const size_t pump = page.body.find("/__page/scripts");
    const size_t own = page.body.find("<script defer src=\"./assets/index.js\">");
    ASSERT_NE(bridge, std::string::npos) << page.body;
    EXPECT_LT(bridge, pump);
    EXPECT_LT(pump, own);
    EXPECT_LT(page.body.find("<head>"), bridge);
  }
}

TEST_F(DevPageTest, APageServedLaterSkipsTheScriptsRunBeforeIt) {
  run_on(ui_, [this] {
    page_->emit("velmora-deep-link", R"("velmora://a")");
    page_->emit("velmora-deep-link", R"("velmora://b")");
  });
  EXPECT_NE(get("/").body.find("let next = 2;"), std::string::npos);
}

TEST_F(DevPageTest, APageCallIsAnsweredByAScriptThroughThePump) {
  EXPECT_EQ(post_call(R"({"id":7,"name":"window.set_skip_taskbar","args":{"skip":true}})",
                      "Origin: http://" + own_ + "\r\n"),
            200);
  EXPECT_EQ(scripts_after(0), (Json{{"next", 1}, {"scripts", Json::array({resolve_script(7, std::string("null"))})}}));
  EXPECT_EQ(shell_.log(), std::vector<std::string>{"skip on"});

  // A command answers from the command thread; the pump waits for it. A
  // request without Origin names its page by the Referer.
  std::future<Json> waiting = std::async(std::launch::async, [this] { return scripts_after(1); });
  EXPECT_EQ(
      post_call(R"({"id":8,"name":"no_such_command","args":{}})", "Referer: http://" + own_ + "/index.html\r\n"),
      200);
  const std::string refusal = resolve_script(8, Err("Command no_such_command not found"));
  EXPECT_EQ(waiting.get(), (Json{{"next", 2}, {"scripts", Json::array({refusal})}}));
}

// The page is served again (reloaded) while a call of the old one runs; the
// new page numbers its calls from 1 again and gets only its own answer.
TEST_F(DevPageTest, APageServedAgainGetsNoAnswerToTheOldPagesCalls) {
  ASSERT_EQ(get("/").status, 200);
  std::promise<void> release;
  std::shared_future<void> hold = release.get_future().share();
  shell_.hold_clipboard = &hold;
  shell_.clipboard = {.text = "old"};
  const std::string origin = "Origin: http://" + own_ + "\r\n";
  EXPECT_EQ(post_call(R"({"id":1,"name":"read_clipboard_text","args":{}})", origin), 200);
  RawAnswer again = get("/");
  ASSERT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("let next = 0;"), std::string::npos);
  EXPECT_EQ(post_call(R"({"id":1,"name":"no_such_command","args":{}})", origin), 200);
  release.set_value();
  const std::string refusal = resolve_script(1, Err("Command no_such_command not found"));
  EXPECT_EQ(scripts_after(0), (Json{{"next", 1}, {"scripts", Json::array({refusal})}}));
  shell_.hold_clipboard = nullptr;
}

TEST_F(DevPageTest, CallsFromOtherDocumentsNeverReachTheBridge) {
  const std::string hide = R"({"id":1,"name":"window.hide","args":{}})";
  const std::string port = std::to_string(server_->port());
  const std::string refused[] = {
      "",
      "Referer: http://example.com/\r\n",
      "Referer: http://127.0.0.1:" + port + "\r\n",
      "Referer: http://127.0.0.1:" + port + "0/\r\n",
      "Referer: https://127.0.0.1:" + port + "/\r\n",
      "Referer: about:blank\r\n",
  };
  for (const std::string& headers : refused) EXPECT_EQ(post_call(hide, headers), 200) << headers;
  // The server itself refuses another site's Origin.
  EXPECT_EQ(post_call(hide, "Origin: http://example.com\r\n"), 403);

  const std::string skip = R"({"id":2,"name":"window.set_skip_taskbar","args":{"skip":false}})";
  EXPECT_EQ(post_call(skip, "Origin: http://" + own_ + "\r\nReferer: http://example.com/\r\n"), 200);
  // Its answer is the first script: nothing went before it.
  EXPECT_EQ(scripts_after(0), (Json{{"next", 1}, {"scripts", Json::array({resolve_script(2, std::string("null"))})}}));
  EXPECT_EQ(shell_.log(), std::vector<std::string>{"skip off"});
}

TEST_F(DevPageTest, EventsReachThePageInOrder) {
  constexpr int kEvents = 40;
  // The pump as the page runs it: each poll from where the last one ended.
  std::future<std::vector<std::string>> pumped = std::async(std::launch::async, [this] {
    std::vector<std::string> scripts;
    size_t next = 0;
    while (scripts.size() < kEvents) {
      Json batch = scripts_after(next);
      if (!batch.is_object()) break;
      for (const Json& script : batch["scripts"]) scripts.push_back(script.get<std::string>());
      next = batch["next"].get<size_t>();
    }
    return scripts;
  });
  std::vector<std::string> expected;
  for (int i = 0; i < kEvents; ++i) {
    const std::string payload = "[\"velmora://import?n=" + std::to_string(i) + "\"]";
    expected.push_back(emit_script("deep-link://new-url", payload));
    run_on(ui_, [&] { page_->emit("deep-link://new-url", payload); });
    if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pumped.get(), expected);
}

TEST_F(DevPageTest, OnlyTheBuiltInterfacesFilesAreServed) {
  EXPECT_EQ(get("/assets/index.js").body, "start()");
  const std::pair<const char*, int> rows[] = {
      {"/assets/index.js", 200},       {"/nope.js", 404},   {"/assets/", 403},
      {"/../CMakeLists.txt", 403},     {"/.hidden", 403},   {"/%2e%2e/x", 403},
      {"/assets/../index.html", 403},  {"/assets//index.js", 403},
  };
  for (const auto& [target, status] : rows) EXPECT_EQ(get(target).status, status) << target;
}

}  // namespace
}  // namespace velmora::devserver
