#include "native/common/crypto.h"

#include <gcrypt.h>

namespace velmora {

void init_crypto_library() {
  static const bool ready = [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  static_cast<void>(ready);
}

}  // namespace velmora
