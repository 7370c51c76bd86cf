#include "tests/support/scoped_temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "native/platform/environment.h"

namespace velmora::testing {

ScopedTempDir::ScopedTempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        platform::temp_dir() / ("velmora-test-" + std::to_string(random()) + "-" +
                                std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = std::move(candidate);
      return;
    }
  }
  ADD_FAILURE() << "cannot create a folder in " << platform::temp_dir();
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace velmora::testing
