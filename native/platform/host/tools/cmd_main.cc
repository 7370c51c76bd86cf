// cmd.exe stand-in for the one form the program uses, "/C start "" URL": the
// URL goes to the desktop's default handler (open_url: xdg-open without a
// shell), not waited for, as start does.
#include <cstdio>

#include "native/common/text.h"
#include "native/platform/open_url.h"

int main(int argc, char** argv) {
  // cmd.exe /C start "" URL: the empty argument is start's window title.
  if (argc != 5 || velmora::to_lower_ascii(argv[1]) != "/c" ||
      velmora::to_lower_ascii(argv[2]) != "start" ||
      argv[3][0] != '\0') {
    std::fprintf(stderr, "only /C start \"\" URL is supported\n");
    return 1;
  }
  if (velmora::Status s = velmora::platform::open_url(argv[4]); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  return 0;
}
