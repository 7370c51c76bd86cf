// The three engines the program starts, in one table: for each, its id, the
// names and search label of its executable, its local port, its command line
// and its configuration writer. The start, the executable search, the kill
// by image name and the start-up's look for a stale proxy all read it.
//
// Thread rules: constants and pure look-ups; a row's writer touches only its
// engine's file in the data folder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "native/common/result.h"
#include "native/engine/core_executable.h"
#include "native/engine/mihomo_config.h"
#include "native/engine/sing_box_config.h"
#include "native/engine/xray_config.h"
#include "native/settings/settings.h"
#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack.h"
#include "native/subscription/vless_profile.h"

namespace velmora {

enum class EngineId : std::uint8_t { kXray, kSingBox, kMihomo };

// What a start hands to the configuration writer of its engine; each writer
// takes what it needs (xray and sing-box only the profile).
struct EngineConfigInput {
  const VlessProfile& profile;
  const RulePack& pack;
  const CompiledDirectRules& direct_rules;  // the pack's, compiled once per start
  bool tun;
  const std::vector<AppRouteItem>& app_routes;
};

struct Engine {
  EngineId kind;
  // The settings' engine text that selects it; its name in the connection
  // log and in the errors of the port wait.
  std::string_view id;
  // Its executable's two names in search order (both are image names that
  // kill_sing_box ends) and the label of the search's error.
  CoreExecutableNames executable;
  // The local port of proxy mode: waited on, then given to the system proxy.
  std::uint16_t port;
  // The command line after the executable, up to the configuration's path.
  std::span<const std::string_view> arguments;
  // Writes the engine's configuration file; its path.
  Result<std::filesystem::path> (*write_config)(const EngineConfigInput& input);
};

namespace engine_detail {
inline constexpr std::string_view XRAY_ARGUMENTS[] = {"run", "-config"};
inline constexpr std::string_view SING_BOX_ARGUMENTS[] = {"run", "-c"};
inline constexpr std::string_view MIHOMO_ARGUMENTS[] = {"-f"};
}  // namespace engine_detail

// In the order in which kill_sing_box ends their images.
inline constexpr std::array<Engine, 3> ENGINES{{
    {EngineId::kXray, "xray", {"xray-x86_64-pc-windows-msvc.exe", "xray.exe", "Xray"},
     XRAY_HTTP_PORT, engine_detail::XRAY_ARGUMENTS,
     +[](const EngineConfigInput& in) { return write_xray_config(in.profile); }},
    {EngineId::kSingBox, "sing-box",
     {"sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe", "sing-box"}, SING_BOX_MIXED_PORT,
     engine_detail::SING_BOX_ARGUMENTS,
     +[](const EngineConfigInput& in) { return write_sing_box_config(in.profile); }},
    {EngineId::kMihomo, "mihomo", {"mihomo-x86_64-pc-windows-msvc.exe", "mihomo.exe", "mihomo"},
     MIHOMO_MIXED_PORT, engine_detail::MIHOMO_ARGUMENTS,
     +[](const EngineConfigInput& in) {
       return write_mihomo_config(in.profile, in.pack, in.direct_rules, in.tun, in.app_routes);
     }},
}};

constexpr const Engine& engine(EngineId kind) {
  for (const Engine& e : ENGINES) {
    if (e.kind == kind) return e;
  }
  return ENGINES[0];
}

// The engine a settings' engine text (already trimmed and lower-cased)
// selects: the one of exactly that id, xray for every other text.
constexpr const Engine& engine_for_core(std::string_view core) {
  for (const Engine& e : ENGINES) {
    if (e.id == core) return e;
  }
  return engine(EngineId::kXray);
}

// The image names that kill_sing_box ends, in order: each engine's two
// executable names.
inline constexpr std::array<std::string_view, 2 * ENGINES.size()> CORE_IMAGE_NAMES = [] {
  std::array<std::string_view, 2 * ENGINES.size()> names;
  std::size_t i = 0;
  for (const Engine& e : ENGINES) {
    names[i++] = e.executable.first;
    names[i++] = e.executable.second;
  }
  return names;
}();

}  // namespace velmora
