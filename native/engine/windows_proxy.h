// The current user's Windows system proxy, switched through reg.exe on the
// Internet Settings key, then announced to WinINet. Only ProxyEnable and
// ProxyServer are touched; earlier values are neither kept nor restored.
//
// Thread rules: any thread (commands, the engine watch, the quit); each call
// blocks until its reg.exe runs end. The connection's callers hold
// AppState::transitions, so one switch never runs under another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora {

inline constexpr std::string_view INTERNET_SETTINGS_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Runs reg.exe hidden with these arguments and waits; a start failure or a
// non-zero exit code is the error.
[[nodiscard]] Status run_reg_command(const std::vector<std::string>& args);

// "127.0.0.1:<port>": the ProxyServer text for an engine's local port.
std::string local_proxy_server(std::uint16_t port);

// ProxyEnable 1 and ProxyServer local_proxy_server(port), then the announcement.
[[nodiscard]] Status set_windows_proxy(std::uint16_t port);

// ProxyEnable 0 and ProxyServer deleted (a missing value is no error), then
// the announcement. A failure of the first step returns at once.
[[nodiscard]] Status reset_windows_proxy();

// ProxyServer's text while ProxyEnable is on (not 0); nullopt while it is
// off. Read from the registry directly (no reg.exe). A missing ProxyServer
// reads as an empty text.
[[nodiscard]] Result<std::optional<std::string>> enabled_proxy_server();

// INTERNET_OPTION_SETTINGS_CHANGED, then INTERNET_OPTION_REFRESH.
void notify_proxy_change();

}  // namespace velmora
