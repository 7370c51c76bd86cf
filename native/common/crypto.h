// libgcrypt, the one cryptography library: random bytes and signatures.
//
// Thread rules: init_crypto_library may be called from any thread, any
// number of times; the first call initialises the library and every call
// returns only once it is ready.
#pragma once

namespace velmora {

// Call before any other libgcrypt function.
void init_crypto_library();

}  // namespace velmora
