// Whole-file reads and writes and folder creation; every failure carries the
// system's error text (os_error.h) so callers only prepend their own prefix.
//
// Thread rules: thread-safe; nothing is cached. Concurrent writes to one path
// each leave one complete file (the last rename wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora::platform {

// The bytes of a whole file. nullopt when the file or a folder on its path
// does not exist (Windows errors 2, 3, 15, 53 and 67; ENOENT on the host);
// every other failure (access denied, a folder in the file's place, ...) is
// an error with the system's text. No text decoding is done.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

// Replaces the file's contents with `bytes`, atomically: the bytes go into a
// new file in the same folder, which is flushed to disk and then renamed over
// `path`. A reader sees either the old or the new file, never a part of it,
// and an interrupted write leaves the old file intact. The folder must exist.
// On failure the temporary file is removed.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing parent. An existing folder is no error;
// an existing non-folder at the path (or at a parent) is.
Status make_directories(const std::filesystem::path& path);

}  // namespace velmora::platform
