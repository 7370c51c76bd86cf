// Opens a web address with the desktop's default handler for it, without a
// command interpreter in between and without waiting for the browser.
// Windows: ShellExecuteW with the "open" verb, in a COM apartment (the
// calling thread's, or one joined for the call). Host: xdg-open started
// directly with null standard streams.
//
// The caller checks the address first; this only hands it over. Errors carry
// the system's text. Thread rules: thread-safe.
#pragma once

#include <string_view>

#include "native/common/result.h"

namespace velmora::platform {

[[nodiscard]] Status open_url(std::string_view url);

}  // namespace velmora::platform
