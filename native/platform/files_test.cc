#include "native/platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

namespace velmora::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using velmora::testing::ScopedTempDir;

std::string read_back(const std::filesystem::path& path) {
  Result<std::optional<std::string>> r = read_file(path);
  EXPECT_TRUE(r.ok() && r->has_value()) << path;
  return r.ok() && *r ? **r : std::string();
}

TEST(ReadFile, MissingFileOrFolderIsNotFound) {
  ScopedTempDir dir;
  for (const auto& path : {dir.path() / "none.json", dir.path() / "no-folder" / "none.json"}) {
    Result<std::optional<std::string>> r = read_file(path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->has_value()) << path;
  }
}

TEST(ReadFile, FolderInPlaceOfFileIsAnErrorWithTheSystemText) {
  ScopedTempDir dir;
  Result<std::optional<std::string>> r = read_file(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), MatchesRegex(".+ \\(os error .+\\)"));
}

TEST(ReadFile, ReadsEveryByte) {
  ScopedTempDir dir;
  std::string bytes(100000, 'x');
  bytes[0] = '\0';
  bytes[5] = '\xff';
  ASSERT_TRUE(write_file(dir.path() / "f", bytes).ok());
  EXPECT_EQ(read_back(dir.path() / "f"), bytes);
}

TEST(WriteFile, CreatesAndReplacesWholeFilesLeavingNothingBeside) {
  ScopedTempDir dir;
  const auto path = dir.path() / "settings.json";
  ASSERT_TRUE(write_file(path, "a much longer first content").ok());
  ASSERT_TRUE(write_file(path, "short").ok());
  EXPECT_EQ(read_back(path), "short");
  ASSERT_TRUE(write_file(path, "").ok());
  EXPECT_EQ(read_back(path), "");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFile, FailureKeepsTheOldFileAndLeavesNoTemporaryFile) {
  ScopedTempDir dir;
  // A folder in the file's place cannot be replaced by a file.
  const auto path = dir.path() / "settings.json";
  std::filesystem::create_directory(path);
  Status s = write_file(path, "new");
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error(), MatchesRegex(".+ \\(os error .+\\)"));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFile, ReadersNeverSeeAPartialFile) {
  ScopedTempDir dir;
  const auto path = dir.path() / "settings.json";
  const std::string a(1 << 20, 'a'), b(1 << 19, 'b');
  ASSERT_TRUE(write_file(path, a).ok());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i) {
      Status s = write_file(path, i % 2 ? a : b);
#ifndef _WIN32
      EXPECT_TRUE(s.ok()) << s.error();  // Windows may refuse to replace a file a reader holds
#endif
    }
    done = true;
  });
  while (!done) {
    Result<std::optional<std::string>> r = read_file(path);
    if (!r.ok()) continue;  // Windows: a replace may be under way
    ASSERT_TRUE(r->has_value());
    ASSERT_TRUE(**r == a || **r == b) << "read " << (*r)->size() << " bytes";
  }
  writer.join();
  const std::string last = read_back(path);
  EXPECT_TRUE(last == a || last == b);
}

TEST(WriteFile, MissingFolderIsAnError) {
  ScopedTempDir dir;
  Status s = write_file(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error(), HasSubstr("(os error "));
}

size_t entries_in(const std::filesystem::path& folder) {
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

TEST(CreateFileIfAbsent, CreatesOnlyWhereNothingStands) {
  struct Case {
    const char* label;
    std::optional<std::string> before;  // the file's content before, nullopt for none
    bool created;
  };
  const Case cases[] = {
      {"no file", std::nullopt, true},
      {"a file", "kept", false},
      {"an empty file", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir dir;
    const auto path = dir.path() / "hwid.txt";
    if (c.before) {
      ASSERT_TRUE(write_file(path, *c.before).ok());
    }
    Result<bool> created = create_file_if_absent(path, "new content");
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(*created, c.created);
    EXPECT_EQ(read_back(path), c.before.value_or("new content"));
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
}

TEST(CreateFileIfAbsent, FailuresCarryTheSystemTextAndLeaveNothing) {
  ScopedTempDir dir;
  Result<bool> no_folder = create_file_if_absent(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_THAT(no_folder.error(), MatchesRegex(".+ \\(os error .+\\)"));
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

// Creators at once: exactly one creates, and every reader afterwards sees its
// whole content.
TEST(CreateFileIfAbsent, OneOfManyCreatorsWins) {
  for (int trial = 0; trial < 20; ++trial) {
    ScopedTempDir dir;
    const auto path = dir.path() / "hwid.txt";
    constexpr int kCreators = 4;
    std::atomic<int> ready{0}, created{0};
    std::vector<std::thread> creators;
    for (int i = 0; i < kCreators; ++i) {
      creators.emplace_back([&, i] {
        ++ready;
        while (ready < kCreators) std::this_thread::yield();
        Result<bool> r = create_file_if_absent(path, std::string(32, static_cast<char>('a' + i)));
        EXPECT_TRUE(r.ok()) << r.error();
        if (r.ok() && *r) ++created;
        const std::string seen = read_back(path);
        EXPECT_EQ(seen.size(), 32u);
      });
    }
    for (auto& t : creators) t.join();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(entries_in(dir.path()), 1u);
  }
}

TEST(MakeDirectories, CreatesParentsAndAcceptsExistingFolders) {
  ScopedTempDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  ASSERT_TRUE(make_directories(deep).ok());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(make_directories(deep).ok());
  EXPECT_TRUE(make_directories(dir.path()).ok());
}

TEST(MakeDirectories, FileInTheWayIsAnError) {
  ScopedTempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "file", "x").ok());
  for (const auto& path : {dir.path() / "file", dir.path() / "file" / "sub"}) {
    Status s = make_directories(path);
    ASSERT_FALSE(s.ok()) << path;
    EXPECT_THAT(s.error(), MatchesRegex(".+ \\(os error .+\\)"));
  }
}

}  // namespace
}  // namespace velmora::platform
