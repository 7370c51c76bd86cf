#include "native/platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace velmora::platform {

int last_os_error() { return errno; }

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* message = strerror_r(code, buf, sizeof buf);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora::platform
