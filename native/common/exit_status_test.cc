/*
 * Pins the text shown for a child's exit code, above all on both sides of the top bit, where the
 * format changes from decimal to hexadecimal.
 */
#include "native/common/exit_status.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(ExitStatusText, DecimalOrHexForCrashCodes) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {259, "exit code: 259"},
      {0x7FFFFFFF, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {0xC0000005, "exit code: 0xc0000005"},
      {0xFFFFFFFF, "exit code: 0xffffffff"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(exit_status_text(code), text);
}

}  // namespace
}  // namespace velmora
