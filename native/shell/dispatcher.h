// The command dispatcher: the one entry for every command call of the web
// interface. It matches the name against the command table, reads the named
// arguments in table order, then the shared object the command needs, runs
// the body at once and answers compact JSON or one error text.
//
// Adding a body is a one-line edit of its row in dispatcher.cc (see
// command_binding.h); a row without a body is not handled yet, so its name
// answers like an unknown one.
//
// Thread rules: called on the main thread only; bodies run to completion on
// the caller's thread, one at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "native/common/json.h"
#include "native/shell/command_binding.h"
#include "native/shell/shared_objects.h"

namespace velmora {

// nullopt when `name` (compared byte for byte) is not a command; the caller
// then answers command_not_found_text(name). `args` is the arguments object.
std::optional<CommandAnswer> dispatch_command(std::string_view name, const Json& args,
                                              SharedObjects& shared);

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

}  // namespace velmora
