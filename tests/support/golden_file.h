// Golden files: expected outputs kept byte for byte under tests/golden/.
//
//   EXPECT_GOLDEN("xray/full.json", render_xray_config(p).value());
//
// With VELMORA_UPDATE_GOLDEN=1 in the environment the file is rewritten with
// the actual text instead (review the diff before committing it).
//
// Thread rules: call from the test thread.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::testing {

std::filesystem::path golden_path(const std::string& name);

// Empty when the text matches (or the file was rewritten); otherwise why not.
std::string golden_mismatch(const std::string& name, const std::string& actual);

}  // namespace velmora::testing

#define EXPECT_GOLDEN(name, actual) \
  EXPECT_EQ(::velmora::testing::golden_mismatch((name), (actual)), "")
