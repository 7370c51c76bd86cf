// exit_status_text: how a child process ended, as the user reads it.
//
// Codes with the top bit set are NTSTATUS-style crash codes, which read far
// better in hexadecimal (0xc0000005) than as a huge decimal.
//
// Thread rules: a pure function.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velmora {

inline std::string exit_status_text(uint32_t code) {
  char buf[16];
  if (code & 0x80000000u) {
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(code));
  } else {
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(code));
  }
  return std::string("exit code: ") + buf;
}

}  // namespace velmora
