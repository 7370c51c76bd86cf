// ScopedTempDir: a fresh, empty folder inside the system's temporary folder,
// removed with everything in it when the object goes away.
//
//   ScopedTempDir dir;
//   write_file(dir.path() / "settings.json", "{}");
//
// Thread rules: one owner; the folder's name is unique per process and call.
#pragma once

#include <filesystem>

namespace velmora::testing {

class ScopedTempDir {
 public:
  ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  ~ScopedTempDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::testing
