#include "native/engine/core_executable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/engine/engines.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const CoreExecutableNames& names_of(EngineId kind) { return engine(kind).executable; }

TEST(CoreCandidates, ProgramFolderThenWorkingFolderThenDevelopmentLayout) {
  const fs::path p = "P";
  const fs::path w = "W";
  const std::string a = "mihomo-x86_64-pc-windows-msvc.exe";
  const std::string b = "mihomo.exe";
  const std::vector<fs::path> expected = {
      p / a, p / "binaries" / a, p / "resources" / a, p / "resources" / "binaries" / a,
      p / b, p / "binaries" / b, p / "resources" / b, p / "resources" / "binaries" / b,
      w / a, w / "binaries" / a, w / "resources" / a, w / "resources" / "binaries" / a,
      w / b, w / "binaries" / b, w / "resources" / b, w / "resources" / "binaries" / b,
      w / "native" / "binaries" / a, w / "native" / "binaries" / b,
  };
  EXPECT_EQ(core_candidates(names_of(EngineId::kMihomo), p, w), expected);
  // An unknown working folder takes the development paths with it.
  EXPECT_EQ(core_candidates(names_of(EngineId::kMihomo), p, std::nullopt),
            std::vector<fs::path>(expected.begin(), expected.begin() + 8));
  EXPECT_EQ(core_candidates(names_of(EngineId::kMihomo), std::nullopt, w),
            std::vector<fs::path>(expected.begin() + 8, expected.end()));
}

// The search in a working folder of the test's making (the test program's
// own folder holds no engine).
class FindCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(saved_); }
  void touch(const fs::path& relative) {
    ASSERT_TRUE(platform::make_directories((dir_.path() / relative).parent_path()).ok());
    ASSERT_TRUE(platform::write_file(dir_.path() / relative, "").ok());
  }
  fs::path cwd() { return *platform::current_dir(); }

  testing::ScopedTempDir dir_;
  fs::path saved_;
};

TEST_F(FindCoreTest, FindsTheFirstExistingCandidate) {
  struct Case {
    std::vector<fs::path> files;
    EngineId engine;
    fs::path found;
  };
  const Case cases[] = {
      {{"binaries/xray.exe"}, EngineId::kXray, "binaries/xray.exe"},
      {{"binaries/xray.exe", "resources/xray-x86_64-pc-windows-msvc.exe"}, EngineId::kXray,
       "resources/xray-x86_64-pc-windows-msvc.exe"},
      {{"native/binaries/sing-box.exe"}, EngineId::kSingBox, "native/binaries/sing-box.exe"},
      {{"resources/binaries/mihomo.exe", "native/binaries/mihomo.exe"}, EngineId::kMihomo,
       "resources/binaries/mihomo.exe"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path() / "binaries");
    fs::remove_all(dir_.path() / "resources");
    fs::remove_all(dir_.path() / "native");
    for (const auto& f : c.files) touch(f);
    auto found = find_core_executable(names_of(c.engine));
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, cwd() / c.found);
  }
}

TEST_F(FindCoreTest, AFolderNamedLikeTheExecutableCounts) {
  ASSERT_TRUE(platform::make_directories(dir_.path() / "sing-box.exe").ok());
  auto found = find_sing_box_executable();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, cwd() / "sing-box.exe");
}

TEST_F(FindCoreTest, NothingFoundListsAllEighteenPaths) {
  auto found = find_mihomo_executable();
  ASSERT_FALSE(found.ok());
  const std::string prefix = "Не удалось найти mihomo. Проверены пути: ";
  ASSERT_EQ(found.error().rfind(prefix, 0), 0u) << found.error();
  auto program = platform::current_exe();
  ASSERT_TRUE(program.ok());
  std::string expected;
  for (const auto& c : core_candidates(names_of(EngineId::kMihomo), program->parent_path(), cwd())) {
    if (!expected.empty()) expected += " | ";
    expected += path_display_text(c);
  }
  EXPECT_EQ(found.error(), prefix + expected);
  EXPECT_EQ(core_candidates(names_of(EngineId::kMihomo), program->parent_path(), cwd()).size(), 18u);
}

TEST(KillSingBox, SucceedsQuietlyWithNoEngineRunning) { kill_sing_box(); }

}  // namespace
}  // namespace velmora
