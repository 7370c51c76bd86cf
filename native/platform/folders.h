// Folder listing and the paths' text form, for code that reads paths out of
// texts (the registry's install folders) and hands them back as texts.
//
// Thread rules: thread-safe; nothing is cached.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora::platform {

// A UTF-8 text as a path (UTF-16 on Windows, the bytes on the host).
std::filesystem::path path_from_text(std::string_view utf8);

// A path as UTF-8 text; what is not valid Unicode becomes U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);

// Whether `path` names an existing folder (links followed); false on any error.
bool is_folder(const std::filesystem::path& path);

// The folder's entries, one level, in the order the system lists them; an
// entry that cannot be read ends the listing there. Err with the system's text
// when the folder cannot be opened.
[[nodiscard]] Result<std::vector<std::filesystem::path>> list_folder(
    const std::filesystem::path& path);

}  // namespace velmora::platform
