// Random bytes from the system's preferred generator (see
// native/platform/random.h).
#include "native/platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

namespace velmora::platform {

void fill_random(std::span<std::uint8_t> out) {
  // The count is a ULONG: larger buffers are filled in parts.
  while (!out.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::abort();
    }
    out = out.subspan(n);
  }
}

}  // namespace velmora::platform
