// libgcrypt, the one cryptography library, and the only file that calls it:
// Ed25519 signatures and the BLAKE2b-512 hash, for the updater's signature
// check. Random bytes come from the operating system
// (native/platform/random.h).
//
// Thread rules: thread-safe; the first call sets the library up, and every
// call waits until it is ready.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Whether `signature` (R then S) is a valid Ed25519 signature (pure EdDSA)
// by `public_key` over `message`.
[[nodiscard]] bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key,
                                  const std::array<std::uint8_t, 64>& signature, std::string_view message);

// The 64 bytes of the BLAKE2b-512 hash of `data`.
std::string blake2b_512(std::string_view data);

}  // namespace velmora
