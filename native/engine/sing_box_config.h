// The sing-box engine's configuration: a fixed JSON tree around the chosen
// server's VLESS + Reality values, written as active-sing-box.json.
//
// Thread rules: pure rendering; the writer touches only its own file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "native/common/result.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

inline constexpr std::uint16_t SING_BOX_MIXED_PORT = 2080;
inline constexpr const char* SING_BOX_CONFIG_FILE_NAME = "active-sing-box.json";

// The file's whole text (107 lines, 108 with a flow).
[[nodiscard]] Result<std::string> render_sing_box_config(const VlessProfile& profile);

// Renders the profile into the data folder's active-sing-box.json; the path.
[[nodiscard]] Result<std::filesystem::path> write_sing_box_config(const VlessProfile& profile);

}  // namespace velmora
