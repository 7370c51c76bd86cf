// Finding an engine's executable before a start, and killing engines by
// image name.
//
// The search tries, in order, the running program's folder and the working
// folder (each: the folder itself, binaries/, resources/, resources/binaries/,
// with the target-suffixed name first), then the development checkout's
// native/binaries/. The first path where any file-system entry exists wins.
//
// Thread rules: any thread (the start and stop on the command thread, the
// quit on the UI thread); kill_sing_box blocks for six taskkill runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "native/common/result.h"

namespace velmora {

// An engine's two executable names in search order and the label of its
// search error (each engine's row of ENGINES, engines.h).
struct CoreExecutableNames {
  std::string_view first;
  std::string_view second;
  std::string_view label;
};

// The development checkout's native project folder, below the working folder.
inline constexpr std::string_view DEV_NATIVE_FOLDER = "native";

// Appends one folder's eight candidates.
void push_core_candidates(const CoreExecutableNames& names,
                          std::vector<std::filesystem::path>& candidates,
                          const std::filesystem::path& folder);

// The whole candidate list for the given folders (an unknown folder is
// skipped; without a working folder the development paths go too).
std::vector<std::filesystem::path> core_candidates(
    const CoreExecutableNames& names, const std::optional<std::filesystem::path>& program_folder,
    const std::optional<std::filesystem::path>& working_folder);

// The first candidate that exists, or "Не удалось найти <label>. Проверены
// пути: " with every candidate joined by " | ".
[[nodiscard]] Result<std::filesystem::path> find_core_executable(
    const CoreExecutableNames& names);

// find_core_executable with the engine's row of ENGINES.
[[nodiscard]] Result<std::filesystem::path> find_xray_executable();
[[nodiscard]] Result<std::filesystem::path> find_mihomo_executable();
[[nodiscard]] Result<std::filesystem::path> find_sing_box_executable();

// Runs "taskkill.exe /F /IM <name>" for each of CORE_IMAGE_NAMES (engines.h),
// waiting for each; every failure is ignored.
void kill_sing_box();

// A path as UTF-8 display text.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace velmora
