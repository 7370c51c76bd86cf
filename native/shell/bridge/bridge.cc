#include "native/shell/bridge/bridge.h"

#include <cstdio>
#include <tuple>
#include <utility>

#include "native/shell/bridge/command_binding.h"
#include "native/shell/bridge/dispatcher.h"
#include "native/shell/services/app_config.h"

namespace velmora {
namespace {

using Reply = std::function<void(CommandAnswer)>;

// Where a shell operation runs (see the thread rules in bridge.h).
enum class Runs { kOnUi, kWithCommands, kWithUpdates };

// Runs one operation: its arguments are read already; it answers through `reply` once.
using OperationRunner = std::function<void(ShellServices&, const BridgeCall&, Reply)>;

struct ShellOperation {
  std::string_view name;
  Runs runs;
  OperationRunner run;
};

// An operation whose handler answers through the reply itself (the dialogs
// answer when they are closed). Arguments are read in key order with the
// commands' texts; the first that cannot be read is the answer.
template <typename... Args, typename Handler>
OperationRunner replying(binding_detail::Keys<sizeof...(Args)> keys, Handler handler) {
  return [keys, handler](ShellServices& services, const BridgeCall& call, Reply reply) {
    std::tuple<Args...> values;
    if (Status s = binding_detail::read_args(call.name, keys, call.args, values,
                                             std::index_sequence_for<Args...>{});
        !s) {
      return reply(s.err());
    }
    std::apply([&](Args&... a) { handler(services, std::move(reply), a...); }, values);
  };
}

// An operation without arguments whose handler returns its outcome (Status,
// Result<T> or T), answered like a command's.
template <typename Handler>
OperationRunner returning(Handler handler) {
  return replying<>({}, [handler](ShellServices& services, Reply reply) {
    reply(binding_detail::to_answer(handler(services)));
  });
}

CommandAnswer null_answer() { return std::string("null"); }

const std::vector<ShellOperation>& operation_table() {
  static const std::vector<ShellOperation> table = {
      {"window.set_skip_taskbar", Runs::kOnUi,
       replying<bool>({"skip"}, [](ShellServices& s, Reply reply, bool skip) {
         s.set_skip_taskbar(skip);
         reply(null_answer());
       })},
      {"window.hide", Runs::kOnUi,
       replying<>({}, [](ShellServices& s, Reply reply) {
         s.hide_window();
         reply(null_answer());
       })},
      {"app.version", Runs::kWithCommands,
       returning([](ShellServices&) { return std::string(app::VERSION); })},
      {"deep_link.get_current", Runs::kWithCommands,
       returning([](ShellServices& s) { return s.current_deep_link(); })},
      {"autostart.is_enabled", Runs::kWithCommands,
       returning([](ShellServices& s) { return s.autostart_is_enabled(); })},
      {"autostart.enable", Runs::kWithCommands,
       returning([](ShellServices& s) { return s.autostart_enable(); })},
      {"autostart.disable", Runs::kWithCommands,
       returning([](ShellServices& s) { return s.autostart_disable(); })},
      {"dialog.message", Runs::kOnUi,
       replying<std::string, std::string, std::string>(
           {"message", "title", "kind"},
           [](ShellServices& s, Reply reply, std::string& message, std::string& title,
              std::string& kind) {
             s.show_message({std::move(message), std::move(title), std::move(kind)},
                            [reply] { reply(null_answer()); });
           })},
      {"dialog.ask", Runs::kOnUi,
       replying<std::string, std::string, std::string, std::string, std::string>(
           {"message", "title", "kind", "ok_label", "cancel_label"},
           [](ShellServices& s, Reply reply, std::string& message, std::string& title,
              std::string& kind, std::string& ok_label, std::string& cancel_label) {
             s.ask({std::move(message), std::move(title), std::move(kind), std::move(ok_label),
                    std::move(cancel_label)},
                   [reply](bool ok) { reply(std::string(ok ? "true" : "false")); });
           })},
      {"updater.check", Runs::kWithUpdates,
       returning([](ShellServices& s) { return s.updater_check(); })},
      {"updater.download_and_install", Runs::kWithUpdates,
       returning([](ShellServices& s) { return s.updater_download_and_install(); })},
  };
  return table;
}

const ShellOperation* find_operation(std::string_view name) {
  for (const ShellOperation& op : operation_table()) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> shell_operation_names() {
  std::vector<std::string_view> names;
  for (const ShellOperation& op : operation_table()) names.push_back(op.name);
  return names;
}

std::string refused_call_text(std::string_view name) {
  if (name.find('.') != std::string_view::npos) return std::string(name) + " not allowed";
  return command_not_found_text(name);
}

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  Result<Json> parsed = parse_json(text);
  if (!parsed) return Err("invalid bridge call: " + parsed.error());
  const Json& call = *parsed;
  if (!call.is_object()) return Err("invalid bridge call: not an object");
  BridgeCall out;
  const auto id = call.find("id");
  if (id == call.end() || !(id->is_number_integer())) {
    return Err("invalid bridge call: `id` is not an integer");
  }
  out.id = id->get<std::int64_t>();
  const auto name = call.find("name");
  if (name == call.end() || !name->is_string()) {
    return Err("invalid bridge call: `name` is not a text");
  }
  out.name = name->get<std::string>();
  const auto args = call.find("args");
  if (args == call.end() || args->is_null()) {
    out.args = Json::object();
  } else if (args->is_object()) {
    out.args = *args;
  } else {
    return Err("invalid bridge call: `args` is not an object");
  }
  return out;
}

TaskQueue::TaskQueue() : thread_([this] { run(); }) {}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

void TaskQueue::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskQueue::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

Bridge::Bridge(SharedObjects& shared, ShellServices& services)
    : shared_(shared), services_(services) {}

Bridge::~Bridge() = default;

void Bridge::handle(std::string_view call_text, BridgeReply reply) {
  Result<BridgeCall> parsed = parse_bridge_call(call_text);
  if (!parsed) {
    // Without a sound id the page cannot be answered by id; a parsable id
    // still gets the error.
    std::optional<std::int64_t> id;
    if (Result<Json> raw = parse_json(call_text);
        raw && raw->is_object() && raw->contains("id") && (*raw)["id"].is_number_integer()) {
      id = (*raw)["id"].get<std::int64_t>();
    }
    reply(id, parsed.err());
    return;
  }
  auto call = std::make_shared<BridgeCall>(std::move(*parsed));
  Reply answer = [this, call, reply = std::move(reply)](CommandAnswer result) {
    if (call_log_) call_log_(call->name, result);
    reply(call->id, std::move(result));
  };
  const ShellOperation* op = find_operation(call->name);
  if (op == nullptr) {
    TaskQueue& queue = command_thread(call->name) == CommandThread::kNetwork ? network_ : commands_;
    queue.push([this, call, answer = std::move(answer)] {
      std::optional<CommandAnswer> result = dispatch_command(call->name, call->args, shared_);
      answer(result ? std::move(*result) : CommandAnswer(Err(refused_call_text(call->name))));
    });
    return;
  }
  if (op->runs == Runs::kOnUi) return op->run(services_, *call, std::move(answer));
  TaskQueue& queue = op->runs == Runs::kWithUpdates ? updates_ : commands_;
  queue.push([this, op, call, answer = std::move(answer)] { op->run(services_, *call, answer); });
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\x3c"; break;  // never "</script>" in a page
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
          // U+2028 and U+2029 end a line in older script engines.
          out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// The answer's JSON: the value, or the error text as a JSON string.
std::string answer_json(const CommandAnswer& answer) {
  if (answer) return *answer;
  Result<std::string> text = to_compact_json(Json(answer.error()));
  // An error text that is not UTF-8 cannot be written; say so instead.
  return text ? *text : std::string("\"invalid UTF-8 in error text\"");
}

}  // namespace

std::string resolve_script(std::int64_t id, const CommandAnswer& answer) {
  return "window.__VELMORA__.__resolve(" + std::to_string(id) + ", " +
         (answer ? "true" : "false") + ", " + js_string_literal(answer_json(answer)) + ")";
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  return "window.__VELMORA__.__emit(" + js_string_literal(event) + ", " +
         js_string_literal(payload_json) + ")";
}

std::string http_answer_body(const CommandAnswer& answer) {
  if (answer) return "{\"ok\":true,\"value\":" + *answer + "}";
  return "{\"ok\":false,\"error\":" + answer_json(answer) + "}";
}

std::string bootstrap_script(std::string_view post_function) {
  return R"JS((() => {
  if (window.__VELMORA__) return;
  const post = )JS" +
         std::string(post_function) + R"JS(;
  const calls = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  window.__VELMORA__ = Object.freeze({
    invoke(name, args) {
      const id = nextCall++;
      return new Promise((resolve, reject) => {
        calls.set(id, { resolve, reject });
        try {
          post(JSON.stringify({ id, name: String(name), args: args ?? {} }));
        } catch (e) {
          calls.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, handler) {
      const id = nextListener++;
      listeners.set(id, { event: String(event), handler });
      return Promise.resolve(id);
    },
    unlisten(id) {
      listeners.delete(id);
    },
    __resolve(id, ok, json) {
      const call = calls.get(id);
      if (!call) return;
      calls.delete(id);
      const value = JSON.parse(json);
      if (ok) call.resolve(value); else call.reject(value);
    },
    __emit(event, json) {
      const payload = JSON.parse(json);
      for (const l of [...listeners.values()]) {
        if (l.event === event) {
          try { l.handler(payload); } catch (e) { console.error(e); }
        }
      }
    },
  });
})();
)JS";
}

}  // namespace velmora
