// Random bytes from getrandom(2) (see native/platform/random.h).
#include "native/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velmora::platform {

void fill_random(std::span<std::uint8_t> out) {
  // A signal may cut a large request short or interrupt it before it starts.
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
}

}  // namespace velmora::platform
