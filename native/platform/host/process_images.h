// Host only: the processes of this user by executable file name, the way
// Windows names a process's image. Serves the taskkill.exe stand-in and tests.
//
// Thread rules: reads /proc afresh on every call; thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace velmora::platform {

// Ids of the live processes of this user (this one excepted) whose
// executable's file name equals `image`, ASCII letter case ignored. Ended
// processes that nobody has reaped yet have no executable and do not count.
std::vector<int> processes_with_image(std::string_view image);

}  // namespace velmora::platform
