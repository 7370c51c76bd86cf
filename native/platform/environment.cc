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

}  // namespace velmora::platform
