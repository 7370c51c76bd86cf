#include "native/platform/thread.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velmora::platform {
namespace {

// Touches `bytes` of the thread's stack; beyond its end the process faults.
__attribute__((noinline)) int use_stack(std::size_t bytes) {
  char* block = static_cast<char*>(__builtin_alloca(bytes));
  std::memset(block, 1, bytes);
  int sum = 0;
  for (std::size_t i = 0; i < bytes; i += 4096) sum += block[i];
  return sum;
}

TEST(RunWithStack, TheTaskGetsTheStackItAskedFor) {
  // Six MiB: more than a default thread stack on Windows (1 MiB).
  int sum = 0;
  ASSERT_TRUE(run_with_stack(8 * 1024 * 1024, [&] { sum = use_stack(6 * 1024 * 1024); }));
  EXPECT_EQ(sum, 6 * 1024 * 1024 / 4096);
}

}  // namespace
}  // namespace velmora::platform
