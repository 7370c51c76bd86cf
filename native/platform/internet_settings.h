// WinINet's change notification: tells running programs that the current
// user's Internet Settings (the system proxy) changed, so they reload them.
//
// Windows: InternetSetOptionW(nullptr, option, nullptr, 0), result ignored.
// Host: does nothing (there is no WinINet to tell).
//
// Thread rules: may be called from any thread; blocks until WinINet returns.
#pragma once

#include <cstdint>

namespace velmora::platform {

// INTERNET_OPTION_REFRESH and INTERNET_OPTION_SETTINGS_CHANGED (not named so:
// wininet.h defines those as macros).
inline constexpr std::uint32_t kInternetOptionRefresh = 37;
inline constexpr std::uint32_t kInternetOptionSettingsChanged = 39;

// Sends one option without a buffer; a failure is not reported.
void notify_internet_option(std::uint32_t option);

}  // namespace velmora::platform
