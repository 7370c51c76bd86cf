// What counts as "not there" for Windows paths: a missing file or folder, a
// drive letter that names no drive, a network path whose server or share
// does not exist; and a folder in the file's place is an error.
#include <windows.h>

#include <gtest/gtest.h>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::platform {
namespace {

// A drive letter that names no drive on this machine.
std::optional<std::wstring> unused_drive() {
  const DWORD used = ::GetLogicalDrives();
  for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
    if ((used & (1u << (letter - L'A'))) == 0) return std::wstring(1, letter) + L":\\";
  }
  return std::nullopt;
}

TEST(ReadFileWindows, NotFoundKinds) {
  testing::ScopedTempDir dir;
  std::vector<std::filesystem::path> paths = {
      dir.path() / "none.json",                 // ERROR_FILE_NOT_FOUND
      dir.path() / "no-folder" / "none.json",   // ERROR_PATH_NOT_FOUND
  };
  if (auto drive = unused_drive()) paths.push_back(std::filesystem::path(*drive) / L"VelmoraVPN" / L"settings.json");
  for (const auto& path : paths) {
    Result<std::optional<std::string>> r = read_file(path);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_FALSE(r->has_value()) << path;
  }
}

TEST(ReadFileWindows, FolderInPlaceIsAccessDenied) {
  testing::ScopedTempDir dir;
  Result<std::optional<std::string>> r = read_file(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().ends_with(" (os error 5)")) << r.error();
}

TEST(TempDirWindows, IsWhatWindowsGives) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(temp_dir(), std::filesystem::path(std::wstring(buffer, n)));
}

}  // namespace
}  // namespace velmora::platform
