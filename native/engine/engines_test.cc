/*
 * Pins what the engine table yields to literal values: the flattened list of executable names and
 * the engine each settings text selects.
 */
#include "native/engine/engines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace velmora {
namespace {

TEST(Engines, KillSingBoxEndsTheImagesInItsOrder) {
  const std::vector<std::string_view> expected{
      "xray-x86_64-pc-windows-msvc.exe",     "xray.exe",
      "sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe",
      "mihomo-x86_64-pc-windows-msvc.exe",   "mihomo.exe"};
  // CORE_IMAGE_NAMES is built row by row, so reordering ENGINES or swapping a row's two names
  // fails here.
  EXPECT_EQ(std::vector<std::string_view>(CORE_IMAGE_NAMES.begin(), CORE_IMAGE_NAMES.end()),
            expected);
}

TEST(Engines, AnEngineTextSelectsOnlyByItsExactId) {
  struct Case {
    std::string_view core;
    EngineId selected;
  };
  const Case exact[] = {
      {"xray", EngineId::kXray},
      {"sing-box", EngineId::kSingBox},
      {"mihomo", EngineId::kMihomo},
  };
  for (const Case& c : exact) {
    EXPECT_EQ(engine_for_core(c.core).kind, c.selected) << c.core;
    // The way back by id: a kind without a row would get ENGINES[0], so "mihomo" would come back
    // as "xray".
    EXPECT_EQ(engine(c.selected).id, c.core);
  }
  // Every other text, near misses included, is xray.
  for (std::string_view other : {"", "trojan", "Mihomo", " mihomo", "sing_box", "singbox", "xray "}) {
    // " mihomo" and "Mihomo" fall through because engine_for_core compares bytes and leaves
    // trimming and lower-casing to its caller.
    EXPECT_EQ(engine_for_core(other).kind, EngineId::kXray) << '"' << other << '"';
  }
}

}  // namespace
}  // namespace velmora
