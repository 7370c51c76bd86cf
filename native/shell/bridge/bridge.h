// The bridge between the page and the native side, written once for every
// page host (each OS shell's web view, velmora-devserver, tests).
//
// The page sends each call as one JSON text {"id": n, "name": "...", "args":
// {...}}. The bridge reads it, refuses every name that is neither one of the
// dispatcher's commands nor one of the granted shell operations (the table
// in bridge.cc: name, arguments, handler) without reaching any handler, and
// answers exactly once through the caller's reply. The host turns a reply
// into the page's `__resolve(id, ok, json)` (resolve_script) or an HTTP body
// (http_answer_body) and sends events through emit_script.
//
// Thread rules: handle() is called on the host's UI thread (the thread that
// owns the window). Window and dialog operations run on that thread at once
// (the dialogs answer when closed). Commands and the start-at-login,
// version and deep-link operations go to the bridge's command thread and run
// there one at a time in arrival order, never two at once, so the window
// keeps drawing while one waits. The commands that wait on the network
// (command_thread() in dispatcher.h: downloads and latency probes) run the
// same way on a network thread of their own, so a connection command never
// waits behind them. The updater's operations run in order on a thread of
// their own, so a slow update host holds up no command. A reply
// may come from any of these threads; the host marshals it to the page. The
// destructor finishes the running calls, drops the queued ones and joins.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"
#include "native/shell/bridge/command_binding.h"
#include "native/shell/bridge/shared_objects.h"

namespace velmora {

// The names of the shell operations the main window is granted, and
// nothing else, in table order.
std::vector<std::string_view> shell_operation_names();

// The texts a dialog shows; `kind` is "info" or "error".
struct MessageDialog {
  std::string message;
  std::string title;
  std::string kind;
};
struct AskDialog {
  std::string message;
  std::string title;
  std::string kind;
  std::string ok_label;
  std::string cancel_label;
};

// What stands behind the shell operations: ShellApp (native/shell/app/shell.h)
// in every OS shell, which hands the window and dialog operations to the OS
// shell (velmora-devserver scripts its own). Window and dialog methods are called on the UI thread, the
// updater's on the bridge's update thread, the others on its command thread.
class ShellServices {
 public:
  virtual ~ShellServices() = default;

  virtual void set_skip_taskbar(bool skip) = 0;
  virtual void hide_window() = 0;
  // `done` is called once when the user has closed the dialog (any thread).
  virtual void show_message(const MessageDialog& dialog, std::function<void()> done) = 0;
  // `done(true)` when the user chose the first (ok) button.
  virtual void ask(const AskDialog& dialog, std::function<void(bool)> done) = 0;

  // The deep-link service's current link; nullopt before any.
  virtual std::optional<std::vector<std::string>> current_deep_link() = 0;
  virtual Result<bool> autostart_is_enabled() = 0;
  virtual Status autostart_enable() = 0;
  virtual Status autostart_disable() = 0;
  // The offer as a JSON object ({"version": ...}) or null.
  virtual Result<Json> updater_check() = 0;
  virtual Status updater_download_and_install() = 0;
};

// One call of the page.
struct BridgeCall {
  std::int64_t id = 0;
  std::string name;
  Json args;  // always an object
};

// Reads a call text. An absent or null "args" is {}; anything else that is
// not an object, a missing or non-integer id or a name that is not a text
// fails with the reason.
[[nodiscard]] Result<BridgeCall> parse_bridge_call(std::string_view text);

// Called once with the call's id (nullopt when the text had none) and the
// answer: compact JSON, or the error text.
using BridgeReply = std::function<void(std::optional<std::int64_t> id, CommandAnswer answer)>;

// A thread that runs tasks one at a time in the order they came.
class TaskQueue {
 public:
  using Task = std::function<void()>;
  TaskQueue();
  // Finishes the running task, drops the queued ones and joins.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void push(Task task);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

class Bridge {
 public:
  // `shared` and `services` must outlive the bridge.
  Bridge(SharedObjects& shared, ShellServices& services);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Handles one call text from the page; `reply` runs exactly once.
  void handle(std::string_view call_text, BridgeReply reply);

  // Optional: every call's name and outcome, for diagnosis (called on the
  // thread that answers). Set before the first call.
  using CallLog = std::function<void(std::string_view name, const CommandAnswer& answer)>;
  void set_call_log(CallLog log) { call_log_ = std::move(log); }

 private:
  SharedObjects& shared_;
  ShellServices& services_;
  CallLog call_log_;
  // Declared last: joined before the rest goes.
  TaskQueue updates_;
  TaskQueue network_;
  TaskQueue commands_;
};

// "Command <name> not found" for unknown plain names; "<name> not allowed"
// for a dotted name outside the grant list.
std::string refused_call_text(std::string_view name);

// A text as a JavaScript string literal that holds exactly its characters
// ("..." with \ " U+2028 U+2029 control characters and "</" escaped).
std::string js_string_literal(std::string_view text);

// `window.__VELMORA__.__resolve(id, ok, "json")`; an error's text is passed
// as a JSON string.
std::string resolve_script(std::int64_t id, const CommandAnswer& answer);

// `window.__VELMORA__.__emit("event", "json")`.
std::string emit_script(std::string_view event, std::string_view payload_json);

// {"ok":true,"value":<json>} or {"ok":false,"error":"text"}.
std::string http_answer_body(const CommandAnswer& answer);

// The page-side script that installs window.__VELMORA__ before any page
// script runs. `post_function` is a JavaScript expression of a function that
// sends one call text to the host, e.g.
// "t => window.webkit.messageHandlers.velmora.postMessage(t)".
std::string bootstrap_script(std::string_view post_function);

}  // namespace velmora
