// The installed programs offered by the applications tab: read anew at every
// call from the three Uninstall keys (HKLM 64-bit view, HKLM 32-bit view,
// HKCU), de-duplicated by id and sorted by the Unicode-lower-cased name.
//
// Thread rules: no shared state; runs on the caller's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"
#include "native/platform/registry.h"

namespace velmora {

inline constexpr std::string_view UNINSTALL_KEY_PATH =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct InstalledApp {
  std::string id;            // process_name with A-Z lower-cased
  std::string name;          // the trimmed display name
  std::string process_name;  // the executable's file name
  std::optional<std::string> exe_path;

  friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};
const RecordSpec<InstalledApp>& record_spec(const InstalledApp*);

// The command body: the three roots' entries, stably sorted. Fails only when
// one of the two HKEY_LOCAL_MACHINE views cannot be opened.
[[nodiscard]] Result<std::vector<InstalledApp>> list_installed_apps();

// Appends the entries below `root`'s Uninstall key whose ids are not in the
// list yet. Whatever cannot be read is skipped.
void collect_installed_apps_from_root(const platform::RegistryKey& root,
                                      std::vector<InstalledApp>& apps);

// True when `a` sorts before `b`: the Unicode-lower-cased names by bytes.
bool compare_installed_apps(const InstalledApp& a, const InstalledApp& b);

// {"id","name","process_name","exe_path"} as compact JSON (exe_path null when absent).
std::string serialize_installed_app(const InstalledApp& app);

}  // namespace velmora
