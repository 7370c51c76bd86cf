#include "native/shell/bridge.h"

#include <algorithm>
#include <cstdio>

#include "native/shell/app_config.h"
#include "native/shell/command_binding.h"
#include "native/shell/dispatcher.h"

namespace velmora {
namespace {

CommandAnswer null_answer() { return std::string("null"); }

CommandAnswer json_answer(const Json& value) { return to_compact_json(value); }

// Reads the operation's text arguments in order, with the commands' texts.
template <size_t N>
Result<std::array<std::string, N>> read_texts(const BridgeCall& call,
                                              const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> out;
  for (size_t i = 0; i < N; ++i) {
    if (Status s = binding_detail::read_arg(call.name, keys[i], call.args, out[i]); !s) {
      return s.err();
    }
  }
  return out;
}

}  // namespace

bool is_shell_operation(std::string_view name) {
  return std::find(std::begin(kShellOperations), std::end(kShellOperations), name) !=
         std::end(kShellOperations);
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

Bridge::Bridge(SharedObjects& shared, ShellServices& services)
    : shared_(shared), services_(services), command_thread_([this] { run_commands(); }) {}

Bridge::~Bridge() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  command_thread_.join();
}

void Bridge::enqueue(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Bridge::run_commands() {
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
  auto answer = [this, call, reply = std::move(reply)](CommandAnswer result) {
    if (call_log_) call_log_(call->name, result);
    reply(call->id, std::move(result));
  };
  if (is_shell_operation(call->name)) {
    handle_operation(*call, std::move(answer));
    return;
  }
  enqueue([this, call, answer = std::move(answer)] {
    std::optional<CommandAnswer> result = dispatch_command(call->name, call->args, shared_);
    answer(result ? std::move(*result) : CommandAnswer(Err(refused_call_text(call->name))));
  });
}

void Bridge::handle_operation(const BridgeCall& call,
                              std::function<void(CommandAnswer)> reply) {
  const std::string_view name = call.name;

  // Window and dialog operations belong to the UI thread: run them here.
  if (name == "window.set_skip_taskbar") {
    bool skip = false;
    if (Status s = binding_detail::read_arg(name, "skip", call.args, skip); !s) {
      return reply(s.err());
    }
    services_.set_skip_taskbar(skip);
    return reply(null_answer());
  }
  if (name == "window.hide") {
    services_.hide_window();
    return reply(null_answer());
  }
  if (name == "dialog.message") {
    auto texts = read_texts<3>(call, {"message", "title", "kind"});
    if (!texts) return reply(texts.err());
    auto& t = *texts;
    services_.show_message({t[0], t[1], t[2]}, [reply] { reply(null_answer()); });
    return;
  }
  if (name == "dialog.ask") {
    auto texts = read_texts<5>(call, {"message", "title", "kind", "ok_label", "cancel_label"});
    if (!texts) return reply(texts.err());
    auto& t = *texts;
    services_.ask({t[0], t[1], t[2], t[3], t[4]},
                  [reply](bool ok) { reply(std::string(ok ? "true" : "false")); });
    return;
  }

  // The rest may wait (files, the network): the command thread, in order.
  std::function<CommandAnswer()> work;
  if (name == "app.version") {
    work = [] { return json_answer(Json(std::string(app::VERSION))); };
  } else if (name == "deep_link.get_current") {
    work = [this] {
      std::optional<std::vector<std::string>> link = services_.current_deep_link();
      return json_answer(link ? Json(*link) : Json(nullptr));
    };
  } else if (name == "autostart.is_enabled") {
    work = [this]() -> CommandAnswer {
      Result<bool> enabled = services_.autostart_is_enabled();
      if (!enabled) return enabled.err();
      return json_answer(Json(*enabled));
    };
  } else if (name == "autostart.enable") {
    work = [this]() -> CommandAnswer { return binding_detail::to_answer(services_.autostart_enable()); };
  } else if (name == "autostart.disable") {
    work = [this]() -> CommandAnswer { return binding_detail::to_answer(services_.autostart_disable()); };
  } else if (name == "updater.check") {
    work = [this]() -> CommandAnswer {
      Result<Json> offer = services_.updater_check();
      if (!offer) return offer.err();
      return json_answer(*offer);
    };
  } else {  // updater.download_and_install, the last one of the grant list
    work = [this]() -> CommandAnswer {
      return binding_detail::to_answer(services_.updater_download_and_install());
    };
  }
  enqueue([work = std::move(work), reply] { reply(work()); });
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
