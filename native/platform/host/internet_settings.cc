// No WinINet on the host: nothing caches the proxy setting we would announce.
#include "native/platform/internet_settings.h"

namespace velmora::platform {

void notify_internet_option(std::uint32_t) {}

}  // namespace velmora::platform
