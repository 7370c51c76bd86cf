// What the implementations of files.h share: the name of write_file's new
// file, which remove_stale_write_files recognises. Included by the OS
// implementations of files.h only.
//
// Thread rules: thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>

namespace velmora::platform {

// `<path>.tmp-<process id>-<n>`, n counting the process's writes, so no two
// writes of one machine share a name.
std::filesystem::path write_temporary_path(const std::filesystem::path& path,
                                           std::uint64_t process_id);

}  // namespace velmora::platform
