// The page host's shared path, through a backend that records what the
// host asks of its view: which addresses belong to the page, the answers to
// file requests, the way of a call to the bridge and of its answer back, and
// answers that arrive after the page is gone or its view has moved on to a
// new document.
#include "native/shell/bridge/page_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "native/common/json.h"

#include "native/shell/app/fake_shell.h"
#include "native/shell/app/shell.h"

namespace velmora {
namespace {

// Files by path; "/damaged" cannot be read.
Result<std::optional<LoadedAsset>> test_files(std::string_view path) {
  if (path == "/damaged") return Err("corrupt brotli stream");
  if (path == "/" || path == "/index.html") return std::optional<LoadedAsset>(LoadedAsset{"text/html", "<p>Привет</p>"});
  if (path == "/icon.svg") return std::optional<LoadedAsset>(LoadedAsset{"image/svg+xml", "<svg/>"});
  if (path == "/icon.png") return std::optional<LoadedAsset>(LoadedAsset{"image/png", std::string("\x89PNG\0", 5)});
  return std::optional<LoadedAsset>();
}

// The UI thread's queue, run by the test.
class UiQueue {
 public:
  PostToUi poster() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      wake_.notify_all();
    };
  }
  // Runs one task, waiting up to 30 s for it.
  bool run_one() {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, std::chrono::seconds(30), [this] { return !tasks_.empty(); })) return false;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// A view that keeps what it was asked to run.
class RecordingPage final : public PageHost {
 public:
  RecordingPage(Bridge& bridge, PostToUi post, std::vector<std::string>& scripts)
      : PageHost(bridge, "https://velmora.invalid", std::move(post), &test_files), scripts_(scripts) {
    add_bridge_script("t => send(t)");
  }
  std::vector<std::string> start_scripts;
  using PageHost::new_document;

 protected:
  void run_script(const std::string& script) override { scripts_.push_back(script); }
  void add_start_script(const std::string& script, ScriptAdded added) override {
    start_scripts.push_back(script);
    added(Ok());
  }

 private:
  std::vector<std::string>& scripts_;  // outlives the page
};

class PageHostTest : public ::testing::Test {
 protected:
  // The window operations that reached the shell are in its log.
  testing::FakeShell shell_;
  ShellApp app_{shell_};
  Bridge& bridge_ = app_.bridge();
  UiQueue ui_;
  std::vector<std::string> scripts_;
  std::unique_ptr<RecordingPage> page_ = std::make_unique<RecordingPage>(bridge_, ui_.poster(), scripts_);
};

TEST(PageAddress, OnlyTheOriginFollowedByASlash) {
  struct Row {
    const char* origin;
    const char* address;
  };
  const Row accepted[] = {
      {"https://velmora.invalid", "https://velmora.invalid/"},
      {"https://velmora.invalid", "https://velmora.invalid/index.html?x=1#top"},
      {"velmora-ui://localhost", "velmora-ui://localhost/assets/index.js"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/__bridge"},
  };
  const Row refused[] = {
      {"https://velmora.invalid", "https://velmora.invalid"},
      {"https://velmora.invalid", "https://velmora.invalid.example/"},
      {"https://velmora.invalid", "https://velmora.invalid@example.com/"},
      {"https://velmora.invalid", "https://velmora.invalid:444/"},
      {"https://velmora.invalid", "http://velmora.invalid/"},
      {"https://velmora.invalid", "HTTPS://VELMORA.INVALID/"},
      {"https://velmora.invalid", "about:blank"},
      {"https://velmora.invalid", "data:text/html,x"},
      {"https://velmora.invalid", ""},
      {"velmora-ui://localhost", "velmora-ui://localhost.evil/"},
      {"velmora-ui://localhost", "velmora-ui://other/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:80800/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1/"},
  };
  for (const Row& row : accepted) EXPECT_TRUE(is_address_of(row.origin, row.address)) << row.address;
  for (const Row& row : refused) EXPECT_FALSE(is_address_of(row.origin, row.address)) << row.address;
}

TEST_F(PageHostTest, PageAddressesJoinOriginAndPath) {
  EXPECT_EQ(page_->page_address("index.html"), "https://velmora.invalid/index.html");
  EXPECT_EQ(page_->page_address("/index.html"), "https://velmora.invalid/index.html");
}

TEST_F(PageHostTest, FileRequestsOfTheOriginAreAnswered) {
  struct Row {
    const char* address;
    int status;
    std::string content_type;
    std::string body;
  };
  const Row rows[] = {
      {"https://velmora.invalid/", 200, "text/html; charset=utf-8", "<p>Привет</p>"},
      {"https://velmora.invalid/index.html?from=tray#top", 200, "text/html; charset=utf-8", "<p>Привет</p>"},
      {"https://velmora.invalid/icon.svg", 200, "image/svg+xml; charset=utf-8", "<svg/>"},
      {"https://velmora.invalid/icon.png", 200, "image/png", std::string("\x89PNG\0", 5)},
      {"https://velmora.invalid/nope.js", 404, "", ""},
      {"https://velmora.invalid/index.html/", 404, "", ""},
      {"https://velmora.invalid/damaged", 500, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    std::optional<AssetAnswer> answer = page_->answer_request(row.address);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, row.status);
    EXPECT_EQ(answer->content_type, row.content_type);
    EXPECT_EQ(answer->body, row.body);
  }
  for (const char* address : {"https://velmora.invalid", "https://velmora.invalid.example/index.html",
                              "http://velmora.invalid/index.html", "https://example.com/index.html"}) {
    EXPECT_FALSE(page_->answer_request(address)) << address;
  }
}

TEST(AssetContentType, TextsAreUtf8) {
  const std::pair<const char*, const char*> rows[] = {
      {"text/html", "text/html; charset=utf-8"},
      {"text/javascript", "text/javascript; charset=utf-8"},
      {"text/css", "text/css; charset=utf-8"},
      {"image/svg+xml", "image/svg+xml; charset=utf-8"},
      {"image/png", "image/png"},
      {"application/octet-stream", "application/octet-stream"},
  };
  for (const auto& [mime, type] : rows) EXPECT_EQ(asset_content_type(mime), type) << mime;
}

TEST_F(PageHostTest, TheBridgeScriptIsAddedBeforeThePageLoads) {
  EXPECT_EQ(page_->start_scripts, std::vector<std::string>{bootstrap_script("t => send(t)")});
}

TEST_F(PageHostTest, ACallOfThePageIsAnsweredByAScriptOnTheUiThread) {
  page_->take_call("https://velmora.invalid/index.html", R"({"id":7,"name":"window.set_skip_taskbar","args":{"skip":true}})");
  EXPECT_EQ(shell_.log(), std::vector<std::string>{"skip on"});
  EXPECT_TRUE(scripts_.empty());  // not inside the view's handler
  ASSERT_TRUE(ui_.run_one());
  EXPECT_EQ(scripts_, std::vector<std::string>{resolve_script(7, std::string("null"))});

  // A command answers from the command thread, through the queue all the same.
  page_->take_call("https://velmora.invalid/", R"({"id":8,"name":"no_such_command","args":{}})");
  ASSERT_TRUE(ui_.run_one());
  EXPECT_EQ(scripts_.back(), resolve_script(8, Err("Command no_such_command not found")));
}

TEST_F(PageHostTest, CallsFromOtherDocumentsNeverReachTheBridge) {
  const std::string hide = R"({"id":1,"name":"window.hide","args":{}})";
  for (const char* source : {"https://example.com/", "https://velmora.invalid.example/index.html",
                             "http://velmora.invalid/index.html", "https://velmora.invalid", "about:blank",
                             "data:text/html,x", ""}) {
    page_->take_call(source, hide);
  }
  EXPECT_TRUE(shell_.log().empty());
  page_->take_call("https://velmora.invalid/index.html", hide);
  EXPECT_EQ(shell_.log(), std::vector<std::string>{"hide"});
}

TEST_F(PageHostTest, AnAnswerForADroppedPageGoesNowhere) {
  page_->take_call("https://velmora.invalid/index.html", R"({"id":3,"name":"window.hide","args":{}})");
  page_.reset();
  ASSERT_TRUE(ui_.run_one());
  EXPECT_TRUE(scripts_.empty());
}

// Each row takes calls from the documents the view shows in turn (a renderer
// failed and the page was reloaded); read_clipboard_text waits on the
// command thread until every call is taken, as a download or a ping does,
// and the calls behind it on that thread wait too. Then every answer reaches
// the UI thread: only those to the document shown by then run there, though
// an earlier document used the same numbers.
TEST_F(PageHostTest, OnlyTheShownDocumentGetsAnswers) {
  struct Call {
    int document;  // 0: the first the view showed
    std::int64_t id;
    const char* name;
  };
  struct Row {
    const char* what;
    std::vector<Call> calls;
    std::vector<std::string> run;  // the answer scripts that ran, in order
  };
  const std::string not_found = "Command no_such_command not found";
  const Row rows[] = {
      {"one document: every answer",
       {{0, 1, "read_clipboard_text"}, {0, 2, "no_such_command"}},
       {resolve_script(1, std::string(R"("x")")), resolve_script(2, Err(not_found))}},
      {"the old document's call 1 answers after the new one's call 1 was taken",
       {{0, 1, "read_clipboard_text"}, {1, 1, "no_such_command"}},
       {resolve_script(1, Err(not_found))}},
      {"an answer already on its way to the UI thread when the page reloads",
       {{0, 1, "window.set_skip_taskbar"}, {1, 1, "no_such_command"}},
       {resolve_script(1, Err(not_found))}},
      {"both documents' calls interleaved on the UI thread",
       {{0, 1, "window.set_skip_taskbar"},
        {0, 2, "read_clipboard_text"},
        {1, 1, "no_such_command"},
        {1, 2, "window.set_skip_taskbar"}},
       {resolve_script(2, std::string("null")), resolve_script(1, Err(not_found))}},
      {"two reloads: only the third document's call is answered",
       {{0, 1, "read_clipboard_text"}, {1, 1, "no_such_command"}, {2, 1, "window.set_skip_taskbar"}},
       {resolve_script(1, std::string("null"))}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    scripts_.clear();
    std::promise<void> release;
    std::shared_future<void> hold = release.get_future().share();
    shell_.hold_clipboard = &hold;
    shell_.clipboard = {.text = "x"};
    page_ = std::make_unique<RecordingPage>(bridge_, ui_.poster(), scripts_);
    page_->new_document();
    int shown = 0;
    for (const Call& call : row.calls) {
      for (; shown < call.document; ++shown) page_->new_document();
      Json text = {{"id", call.id}, {"name", call.name}, {"args", Json::object()}};
      if (std::string_view(call.name) == "window.set_skip_taskbar") text["args"]["skip"] = false;
      page_->take_call("https://velmora.invalid/index.html", text.dump());
    }
    release.set_value();
    for (size_t i = 0; i < row.calls.size(); ++i) ASSERT_TRUE(ui_.run_one());
    EXPECT_EQ(scripts_, row.run);
    shell_.hold_clipboard = nullptr;
  }
}

TEST_F(PageHostTest, EventsReachThePageAsScripts) {
  page_->emit("velmora-deep-link", R"("velmora://import?url=x")");
  EXPECT_EQ(scripts_, std::vector<std::string>{emit_script("velmora-deep-link", R"("velmora://import?url=x")")});
}

}  // namespace
}  // namespace velmora
