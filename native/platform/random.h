// Random bytes from the operating system's generator, for identifiers that
// must not repeat across devices.
//
// Windows: BCryptGenRandom with the system's preferred generator. Host:
// getrandom(2).
//
// The call never fails: when the system's generator does not answer, nothing
// sound can stand in for it and the process ends (std::abort).
//
// Thread rules: thread-safe.
#pragma once

#include <cstdint>
#include <span>

namespace velmora::platform {

// Fills every byte of `out`.
void fill_random(std::span<std::uint8_t> out);

}  // namespace velmora::platform
