// Whole-file reads and writes and folder creation; every failure carries the
// system's error text (os_error.h) so callers only prepend their own prefix.
//
// Thread rules: thread-safe; nothing is cached. Concurrent writes to one path
// each leave one complete file (the last rename wins); concurrent creations
// leave the first.
#pragma once

#include <chrono>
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

// Puts `bytes` at `path` as a new file unless something stands there, which
// then stays as it is. The bytes go into a new file in the same folder (as
// write_file's do), which is flushed and then linked (host) or moved without
// replacing (Windows) to `path`: a reader sees no file or the whole one, and
// of writers that create one path at once exactly one succeeds. True when
// this call created the file, false when something was there. The folder must
// exist. On failure the temporary file is removed.
[[nodiscard]] Result<bool> create_file_if_absent(const std::filesystem::path& path, std::string_view bytes);

// How long a new file of write_file may stand before it counts as left
// behind: a write takes a moment, so an older one belongs to a process that
// was killed in the middle of it.
inline constexpr std::chrono::seconds STALE_WRITE_AGE{60};

// Removes what writes of `path` that never finished left beside it: files
// named like write_file's new files of that path (`<name>.tmp-<digits>-
// <digits>`) that have not changed for STALE_WRITE_AGE, so the new file of a
// write under way in another process stays. Other names are never touched;
// failures are ignored.
void remove_stale_write_files(const std::filesystem::path& path);

// Creates the folder and every missing parent. An existing folder is no error;
// an existing non-folder at the path (or at a parent) is.
Status make_directories(const std::filesystem::path& path);

}  // namespace velmora::platform
