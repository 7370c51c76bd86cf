// The command dispatcher: the one entry for every command call of the web
// interface. It matches the name against the command table, reads the named
// arguments in table order, then the shared object the command needs, runs
// the body at once and answers compact JSON or one error text.
//
// Each row of the table in dispatcher.cc names a command, its argument keys
// and its body (see command_binding.h).
//
// Thread rules: thread-safe; bodies run to completion on the caller's
// thread. The bridge runs the commands of each CommandThread on a thread of
// that kind, one at a time, so two commands of one kind never run at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/json.h"
#include "native/shell/bridge/command_binding.h"
#include "native/shell/bridge/shared_objects.h"

namespace velmora {

// nullopt when `name` (compared byte for byte) is not a command; the caller
// then answers command_not_found_text(name). `args` is the arguments object.
std::optional<CommandAnswer> dispatch_command(std::string_view name, const Json& args,
                                              SharedObjects& shared);

// Where the bridge runs a command. kNetwork: those that wait on the network
// and touch no connection (subscription downloads, latency probes, the rule
// pack, the subscription status), so that the connection commands and the
// quick ones (kCommands) never wait behind them. Unknown names: kCommands.
enum class CommandThread { kCommands, kNetwork };
CommandThread command_thread(std::string_view name);

// The command names, in table order.
std::vector<std::string_view> command_names();

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

}  // namespace velmora
