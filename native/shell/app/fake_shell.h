// The tests' OS shell: every window step, tray item, event, dialog and exit
// in one log, in order; the clipboard and the notification answer as the
// test sets them. Test-only.
//
// Thread rules: any thread (one mutex); the clipboard may be held by a test
// to see that no two commands read it at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/shell/app/shell.h"

namespace velmora::testing {

class FakeShell final : public OsShell, public ShellWindow {
 public:
  // OsShell
  ShellWindow* main_window() override { return has_window ? this : nullptr; }
  Status create_tray(const std::vector<TrayMenuItem>& menu) override {
    for (const TrayMenuItem& item : menu) record("tray " + std::string(item.id) + " " + std::string(item.text));
    if (tray_error) return Err(*tray_error);
    return Ok();
  }
  void emit(std::string_view event, std::string_view payload) override {
    record("emit " + std::string(event) + " " + std::string(payload));
  }
  void show_message(const MessageDialog& d, std::function<void()> done) override {
    record("message " + d.message + "|" + d.title + "|" + d.kind);
    done();
  }
  // Yes to a first button labelled "yes", no to any other.
  void ask(const AskDialog& d, std::function<void(bool)> done) override {
    record("ask " + d.message + "|" + d.title + "|" + d.kind + "|" + d.ok_label + "|" + d.cancel_label);
    done(d.ok_label == "yes");
  }
  void quit_loop(int code) override { record("exit " + std::to_string(code)); }
  ClipboardRead read_clipboard() override {
    const int now = ++clipboard_readers;
    max_clipboard_readers = std::max(max_clipboard_readers.load(), now);
    if (hold_clipboard != nullptr) hold_clipboard->wait();
    --clipboard_readers;
    std::lock_guard lock(mutex_);
    return clipboard;
  }
  Status show_notification(const SubscriptionToast& toast) override {
    std::lock_guard lock(mutex_);
    toasts.push_back(toast);
    if (notification_error) return Err(*notification_error);
    return Ok();
  }

  // ShellWindow
  void set_skip_taskbar(bool skip) override { record(skip ? "skip on" : "skip off"); }
  void unminimize() override { record("unminimize"); }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void set_focus() override { record("focus"); }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  void clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
  }

  // Set before the code under test runs.
  bool has_window = true;
  std::optional<std::string> tray_error;
  ClipboardRead clipboard{.failure = ClipboardFailure::kEmpty};
  std::optional<std::string> notification_error;
  std::shared_future<void> const* hold_clipboard = nullptr;
  // Read after it ran.
  std::vector<SubscriptionToast> toasts;
  std::atomic<int> clipboard_readers{0};
  std::atomic<int> max_clipboard_readers{0};

 private:
  void record(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
};

}  // namespace velmora::testing
