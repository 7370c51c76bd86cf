#include "native/platform/environment.h"

#include "native/platform/files.h"

namespace velmora::platform {

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path dir = user_data_dir();
  if (Status made = make_directories(dir); !made) {
    return Err("Не удалось создать app dir: " + made.error());
  }
  return dir;
}

std::optional<std::filesystem::path> user_home_dir() {
#ifdef _WIN32
  std::optional<std::filesystem::path> home = env_path("USERPROFILE");
#else
  std::optional<std::filesystem::path> home = env_path("HOME");
#endif
  if (!home || home->empty()) return std::nullopt;
  return home;
}

}  // namespace velmora::platform
