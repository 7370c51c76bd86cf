// The page as velmora-devserver shows it in a browser: the page host's
// backend over HTTP (native/shell/bridge/page_host.h), beside the two web
// views. The page's files come from the built interface's folder on disk.
// The served index.html carries the host's start scripts (the bridge's
// script first) before any of the page's own, and a pump that fetches the
// scripts the host runs in the page (answers, events) by long polling and
// runs them in order; the bridge's script posts each call text to the
// devserver, and a call reaches the bridge only when the request's Origin
// (else its Referer) is the page's.
//
// The devserver plays one view: every page it serves runs the scripts queued
// after it was served, as a web view runs its scripts in whatever document
// it shows; each page served is a new document, which the answers to the
// calls of the one before do not reach.
//
// Routes of the page:
//   GET  /, /index.html         the page with the start scripts and the pump
//   GET  /<file>                the built interface's files (plain names only)
//   POST /__page/call           one call text from the page (answered "null";
//                               the call's answer comes through the pump)
//   GET  /__page/scripts?after=N  the scripts after the N-th
//                               ({"next", "scripts": [...]}); waits up to 20 s
//
// Thread rules: a TaskQueue plays the UI thread: the page is made, used and
// dropped there (make it with run_on). handle() runs on the connection's
// thread and hands the page's work to that queue.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/shell/bridge/bridge.h"
#include "native/shell/bridge/page_host.h"
#include "tests/devserver/http_server.h"

namespace velmora::devserver {

// Runs `task` on the queue's thread and waits for its result.
template <typename Task>
auto run_on(TaskQueue& queue, Task task) -> decltype(task()) {
  auto job = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
  auto result = job->get_future();
  queue.push([job] { (*job)(); });
  return result.get();
}

// The scripts run in the page, numbered from 0; any thread.
class ScriptLog {
 public:
  void push(std::string script);
  size_t size() const;
  // {"next": n, "scripts": [...]}: those after the `seen`-th, waiting up to
  // 20 s for one.
  Json after(size_t seen);

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::string> scripts_;
};

class DevPage final : public PageHost {
 public:
  // `origin` is "http://127.0.0.1:<port>"; `ui` runs the page's tasks and
  // outlives the page; the files come from `ui_dir`.
  DevPage(Bridge& bridge, std::string origin, TaskQueue& ui, std::filesystem::path ui_dir);

  // The answer to a request of the page's routes; nullopt for another route.
  std::optional<HttpReply> handle(const HttpRequest& request);

 protected:
  void run_script(const std::string& script) override { scripts_.push(script); }
  void add_start_script(const std::string& script, ScriptAdded added) override {
    start_scripts_.push_back(script);
    added(Ok());
  }

 private:
  HttpReply page();
  HttpReply file(const std::string& path) const;

  TaskQueue& ui_;
  std::filesystem::path ui_dir_;
  std::vector<std::string> start_scripts_;
  ScriptLog scripts_;
};

}  // namespace velmora::devserver
