#include "native/platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::platform {
namespace {

constexpr std::uint8_t kUntouched = 0xA5;

// A fill that stops short leaves the end of the span as it was; one that
// overruns changes the guard bytes behind it. Sixteen bytes all left at their
// old value by chance: 2^-128.
TEST(FillRandom, FillsTheWholeSpanAndNothingBeyond) {
  for (const std::size_t size : {16u, 256u, 257u, 4096u, 1u << 20}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> buffer(size + 16, kUntouched);
    fill_random(std::span(buffer).first(size));
    const auto tail = std::span(buffer).subspan(size - 16, 16);
    EXPECT_FALSE(std::ranges::all_of(tail, [](std::uint8_t b) { return b == kUntouched; }));
    const auto guard = std::span(buffer).subspan(size);
    EXPECT_TRUE(std::ranges::all_of(guard, [](std::uint8_t b) { return b == kUntouched; }));
  }
  fill_random({});  // nothing to fill is no error
}

TEST(FillRandom, TwoFillsDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmora::platform
