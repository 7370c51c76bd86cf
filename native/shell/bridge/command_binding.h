// Wiring a command body into the dispatcher's table: `wire(&body, {keys})`
// makes the runner that reads the body's arguments from the call's
// arguments object (in key order, by the JSON reader's rules for each
// parameter type), then takes the shared object the body asks for as its
// first parameter, runs the body and turns its result into the answer.
//
//   Status start_vpn(AppState& state, const std::string& server_id);
//   {"start_vpn", wire(&start_vpn, {"serverId"})},
//
// A body returns Status (answered as null), Result<T> or T; T is written by
// the JSON layer's writers (records through their record_spec).
//
// Thread rules: runners are immutable; they run on the caller's thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "native/common/json.h"
#include "native/common/result.h"
#include "native/shell/bridge/shared_objects.h"

namespace velmora {

// A handled call's answer: the result as compact JSON (null for a body that
// returns nothing), or the error text.
using CommandAnswer = Result<std::string>;

// Runs one command: (command name, arguments object, shared objects).
using CommandRunner =
    std::function<CommandAnswer(std::string_view name, const Json& args, SharedObjects& shared)>;

namespace binding_detail {

// How a body names a shared object: its first parameter's type.
template <typename T>
struct Shared : std::false_type {};
template <>
struct Shared<AppState> : std::true_type {
  static constexpr std::string_view kName = "AppState";
  static AppState* get(SharedObjects& s) { return s.app_state.get(); }
};
template <>
struct Shared<PendingDeepLinks> : std::true_type {
  static constexpr std::string_view kName = "PendingDeepLinks";
  static PendingDeepLinks* get(SharedObjects& s) { return s.pending_deep_links.get(); }
};
template <>
struct Shared<DesktopServices> : std::true_type {
  static constexpr std::string_view kName = "DesktopServices";
  static DesktopServices* get(SharedObjects& s) { return s.desktop; }
};

template <typename T>
concept SharedObject = Shared<std::remove_cvref_t<T>>::value;

template <size_t N>
using Keys = std::array<std::string_view, N>;

// Reads one argument by the JSON reader's rules for its type.
template <typename V>
Status read_arg(std::string_view command, std::string_view key, const Json& args, V& out) {
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end()) {
    return Err(prefix + "command " + std::string(command) + " missing required key " +
               std::string(key));
  }
  Result<V> value = read_record_value<V>(*it);
  if (!value) return Err(prefix + value.error());
  out = std::move(*value);
  return Ok();
}

// Reads the arguments in key order; the first failure ends the reading.
template <typename Tuple, size_t... I>
Status read_args([[maybe_unused]] std::string_view command,
                 [[maybe_unused]] const Keys<sizeof...(I)>& keys, [[maybe_unused]] const Json& args,
                 [[maybe_unused]] Tuple& out, std::index_sequence<I...>) {
  Status status;
  static_cast<void>(((status = read_arg(command, keys[I], args, std::get<I>(out))) && ...));
  return status;
}

template <typename T>
CommandAnswer to_answer(const T& value) {
  return to_compact_json(record_to_json(value));
}
inline CommandAnswer to_answer(const Status& status) {
  if (!status) return status.err();
  return std::string("null");
}
template <typename T>
CommandAnswer to_answer(const Result<T>& result) {
  if (!result) return result.err();
  return to_answer(*result);
}

// Calls `body` with the arguments read, after the shared object when the
// body takes one as its first parameter.
template <typename Body, typename... Args, typename GetShared>
CommandRunner runner(Body body, Keys<sizeof...(Args)> keys, GetShared get_shared) {
  return [body, keys, get_shared](std::string_view name, const Json& args,
                                  SharedObjects& shared) -> CommandAnswer {
    std::tuple<std::remove_cvref_t<Args>...> values;
    if (Status s = read_args(name, keys, args, values, std::index_sequence_for<Args...>{}); !s) {
      return s.err();
    }
    return get_shared(name, shared, [&](auto&... object) -> CommandAnswer {
      return std::apply([&](auto&... a) { return to_answer(body(object..., a...)); }, values);
    });
  };
}

}  // namespace binding_detail

// A row's body: a function whose parameters are the command's arguments in
// key order, optionally preceded by the shared object it needs (AppState&,
// PendingDeepLinks&, DesktopServices&); it returns Status, Result<T> or T.
template <typename R, typename... Args>
  requires(!(binding_detail::SharedObject<Args> || ...))
CommandRunner wire(R (*body)(Args...), binding_detail::Keys<sizeof...(Args)> keys) {
  return binding_detail::runner<R (*)(Args...), Args...>(
      body, keys, [](std::string_view, SharedObjects&, auto call) { return call(); });
}

template <typename R, binding_detail::SharedObject S, typename... Args>
CommandRunner wire(R (*body)(S&, Args...), binding_detail::Keys<sizeof...(Args)> keys) {
  return binding_detail::runner<R (*)(S&, Args...), Args...>(
      body, keys, [](std::string_view name, SharedObjects& shared, auto call) -> CommandAnswer {
        using Slot = binding_detail::Shared<std::remove_cvref_t<S>>;
        auto* object = Slot::get(shared);
        if (object == nullptr) {
          return Err("state `" + std::string(Slot::kName) + "` is not managed for command `" +
                     std::string(name) + "`");
        }
        return call(*object);
      });
}

}  // namespace velmora
