#include "tests/support/golden_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::testing {

std::filesystem::path golden_path(const std::string& name) {
  // This file sits in tests/support/; the golden files in tests/golden/.
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "golden" / name;
}

std::string golden_mismatch(const std::string& name, const std::string& actual) {
  const std::filesystem::path path = golden_path(name);
  const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return "";
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing golden file " + path.string();
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return "";
  const std::string& e = expected.str();
  size_t i = 0;
  while (i < e.size() && i < actual.size() && e[i] == actual[i]) ++i;
  return name + " differs at byte " + std::to_string(i) + ": expected \"" + e.substr(i, 40) +
         "\", got \"" + actual.substr(i, 40) + "\"";
}

}  // namespace velmora::testing
