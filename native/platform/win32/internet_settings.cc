// WinINet's settings-changed notification (see native/platform/internet_settings.h).
#include "native/platform/internet_settings.h"

#include <windows.h>
#include <wininet.h>

namespace velmora::platform {

// Hands one option to WinINet with no handle, buffer or length; the asserts stop the build if the
// header's constants drift from the SDK's.
static_assert(kInternetOptionRefresh == INTERNET_OPTION_REFRESH);
static_assert(kInternetOptionSettingsChanged == INTERNET_OPTION_SETTINGS_CHANGED);

void notify_internet_option(std::uint32_t option) {
  ::InternetSetOptionW(nullptr, option, nullptr, 0);
}

}  // namespace velmora::platform
