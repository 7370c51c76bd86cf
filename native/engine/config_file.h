// What the three engine configuration writers share: the VLESS defaults for a
// profile without a flow or fingerprint, and writing a configuration file into
// the per-user data folder.
//
// Thread rules: pure functions and constants; writing touches only its file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora {

inline constexpr std::string_view DEFAULT_FLOW = "xtls-rprx-vision";
inline constexpr std::string_view DEFAULT_FINGERPRINT = "chrome";

// A flow that a configuration writes: present and not blank once trimmed.
bool is_usable_flow(const std::optional<std::string>& flow);

// Finds the data folder (its error is returned unchanged, before `render`
// runs), renders the text and writes it as `file_name` there. A failed write
// returns `write_error_prefix` followed by the system's text.
[[nodiscard]] Result<std::filesystem::path> write_config_file(
    std::string_view file_name, std::string_view write_error_prefix,
    const std::function<Result<std::string>()>& render);

}  // namespace velmora
