// taskkill.exe stand-in: "/F /IM NAME" kills every process of this user whose
// executable file name is NAME (letter case ignored, as Windows image names);
// exit 0 when it killed one, 128 when there was none, as taskkill does.
#include <signal.h>

#include <cstdio>
#include <string>

#include "native/common/text.h"
#include "native/platform/process.h"

int main(int argc, char** argv) {
  std::string image;
  for (int i = 1; i < argc; ++i) {
    const std::string a = velmora::to_lower_ascii(argv[i]);
    if (a == "/f") continue;
    if (a == "/im" && i + 1 < argc) {
      image = argv[++i];
      continue;
    }
    std::fprintf(stderr, "ERROR: Invalid argument/option - '%s'.\n", argv[i]);
    return 1;
  }
  if (image.empty()) {
    std::fprintf(stderr, "ERROR: Invalid syntax.\n");
    return 1;
  }
  int killed = 0;
  for (std::uint32_t pid : velmora::platform::processes_with_image(image)) {
    if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
      std::printf("SUCCESS: The process \"%s\" with PID %u has been terminated.\n", image.c_str(), pid);
      ++killed;
    }
  }
  if (killed == 0) {
    std::fprintf(stderr, "ERROR: The process \"%s\" not found.\n", image.c_str());
    return 128;
  }
  return 0;
}
