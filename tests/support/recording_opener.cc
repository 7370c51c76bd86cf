#include "tests/support/recording_opener.h"

#ifndef _WIN32

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "native/platform/environment.h"
#include "native/platform/files.h"

namespace velmora::testing {
namespace {

std::string path_with(const std::filesystem::path& first) {
  return first.string() + ":" + platform::env_var("PATH").value_or("");
}

}  // namespace

RecordingOpener::RecordingOpener()
    : record_(dir_.path() / "opened.txt"), path_("PATH", path_with(dir_.path())) {
  const auto script = dir_.path() / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" << record_.string() << "\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::string RecordingOpener::recorded() const {
  auto bytes = platform::read_file(record_);
  return bytes && *bytes ? **bytes : std::string();
}

std::string RecordingOpener::wait_for(std::size_t lines) const {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    text = recorded();
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

}  // namespace velmora::testing

#endif  // _WIN32
