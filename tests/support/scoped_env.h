// ScopedEnv: sets (or removes) an environment variable for one scope and puts
// the earlier state back afterwards.
//
//   ScopedEnv data("LOCALAPPDATA", dir.path().string());
//   ScopedEnv no_tmp(TEMP_DIR_VARIABLE, std::nullopt);  // unset for this scope
//
// Thread rules: changes the whole process's environment; use from the test
// thread while no other thread reads the environment.
#pragma once

#include <optional>
#include <string>

namespace velmora::testing {

// The variable that names the folder platform::temp_dir() gives: TMP on
// Windows (the first one GetTempPathW reads), TMPDIR on the host.
#ifdef _WIN32
inline constexpr const char* TEMP_DIR_VARIABLE = "TMP";
#else
inline constexpr const char* TEMP_DIR_VARIABLE = "TMPDIR";
#endif

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace velmora::testing
