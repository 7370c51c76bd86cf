#include "native/engine/core_executable.h"

#include <string>

#include "native/engine/engines.h"
#include "native/platform/environment.h"
#include "native/platform/process.h"

namespace velmora {

std::string path_display_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void push_core_candidates(const CoreExecutableNames& names,
                          std::vector<std::filesystem::path>& candidates,
                          const std::filesystem::path& folder) {
  for (std::string_view name : {names.first, names.second}) {
    candidates.push_back(folder / name);
    candidates.push_back(folder / "binaries" / name);
    candidates.push_back(folder / "resources" / name);
    candidates.push_back(folder / "resources" / "binaries" / name);
  }
}

std::vector<std::filesystem::path> core_candidates(
    const CoreExecutableNames& names, const std::optional<std::filesystem::path>& program_folder,
    const std::optional<std::filesystem::path>& working_folder) {
  std::vector<std::filesystem::path> candidates;
  if (program_folder) push_core_candidates(names, candidates, *program_folder);
  if (working_folder) {
    push_core_candidates(names, candidates, *working_folder);
    for (std::string_view name : {names.first, names.second}) {
      candidates.push_back(*working_folder / DEV_NATIVE_FOLDER / "binaries" / name);
    }
  }
  return candidates;
}

Result<std::filesystem::path> find_core_executable(const CoreExecutableNames& names) {
  std::optional<std::filesystem::path> program_folder;
  if (auto exe = platform::current_exe(); exe.ok() && exe->has_parent_path()) {
    program_folder = exe->parent_path();
  }
  std::optional<std::filesystem::path> working_folder;
  if (auto cwd = platform::current_dir(); cwd.ok()) working_folder = *cwd;

  const auto candidates = core_candidates(names, program_folder, working_folder);
  std::string tried;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // Any kind of entry counts; one that cannot be examined counts as missing.
    if (std::filesystem::exists(candidate, ec)) return candidate;
    if (!tried.empty()) tried += " | ";
    tried += path_display_text(candidate);
  }
  return Err("Не удалось найти " + std::string(names.label) + ". Проверены пути: " + tried);
}

Result<std::filesystem::path> find_xray_executable() {
  return find_core_executable(engine(EngineId::kXray).executable);
}
Result<std::filesystem::path> find_mihomo_executable() {
  return find_core_executable(engine(EngineId::kMihomo).executable);
}
Result<std::filesystem::path> find_sing_box_executable() {
  return find_core_executable(engine(EngineId::kSingBox).executable);
}

void kill_sing_box() {
  for (std::string_view image : CORE_IMAGE_NAMES) {
    (void)platform::run_hidden_and_wait(platform::SystemProgram::kTaskkill,
                                        {"/F", "/IM", std::string(image)});
  }
}

}  // namespace velmora
