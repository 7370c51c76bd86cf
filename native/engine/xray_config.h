// The xray engine's configuration: a fixed JSON tree around the chosen
// server's VLESS + Reality values, written as active-xray.json.
//
// Thread rules: pure rendering; the writer touches only its own file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "native/common/result.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

inline constexpr std::uint16_t XRAY_SOCKS_PORT = 2080;
inline constexpr std::uint16_t XRAY_HTTP_PORT = 2081;
inline constexpr const char* XRAY_CONFIG_FILE_NAME = "active-xray.json";

// The file's whole text (147 lines for every profile).
[[nodiscard]] Result<std::string> render_xray_config(const VlessProfile& profile);

// Renders the profile into the data folder's active-xray.json; the file's path.
[[nodiscard]] Result<std::filesystem::path> write_xray_config(const VlessProfile& profile);

}  // namespace velmora
