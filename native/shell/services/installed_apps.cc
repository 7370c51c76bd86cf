#include "native/shell/services/installed_apps.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "native/common/text.h"
#include "native/platform/folders.h"

namespace velmora {
namespace {

using platform::RegistryKey;

std::optional<std::string> text_value(const RegistryKey& key, std::string_view name) {
  Result<std::optional<platform::RegistryValue>> value = key.value(name);
  if (!value || !*value) return std::nullopt;
  return platform::registry_text(**value);
}

bool is_system_component(const RegistryKey& key) {
  Result<std::optional<platform::RegistryValue>> value = key.value("SystemComponent");
  if (!value || !*value) return false;
  return platform::registry_dword(**value) == 1u;
}

// Double quotes removed at both ends (all of them).
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// DisplayIcon up to and including its first ".exe" ("path.exe,0" gives the path).
std::optional<std::string> exe_from_display_icon(std::string_view icon) {
  const std::string_view rest = strip_quotes(trim(icon));
  if (rest.empty()) return std::nullopt;
  const size_t at = to_lower_ascii(rest).find(".exe");
  if (at == std::string::npos) return std::nullopt;
  return std::string(strip_quotes(rest.substr(0, at + 4)));
}

bool has_exe_extension(const std::filesystem::path& entry) {
  const std::string name = platform::path_to_text_lossy(entry.filename());
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return to_lower_ascii(std::string_view(name).substr(dot + 1)) == "exe";
}

// The first "*.exe" entry of the install folder, joined with the folder.
std::optional<std::string> exe_from_install_location(std::string_view location) {
  const std::string_view rest = strip_quotes(trim(location));
  if (rest.empty()) return std::nullopt;
  const std::filesystem::path folder = platform::path_from_text(rest);
  if (!platform::is_folder(folder)) return std::nullopt;
  Result<std::vector<std::filesystem::path>> entries = platform::list_folder(folder);
  if (!entries) return std::nullopt;
  for (const std::filesystem::path& entry : *entries) {
    if (has_exe_extension(entry)) {
      return platform::path_to_text_lossy(folder / entry.filename());
    }
  }
  return std::nullopt;
}

// The last component of a Windows path text ("\" or "/" separated, after a
// drive prefix); nullopt when there is none ("C:\", "..").
std::optional<std::string> file_name_of(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  if (path.size() >= 2 && path[1] == ':' && path.find_first_of("\\/") == std::string_view::npos) {
    path.remove_prefix(2);
  }
  const size_t cut = path.find_last_of("\\/");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

std::string name_derived_process_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != ' ') out.push_back(c);
  }
  return out + ".exe";
}

}  // namespace

const RecordSpec<InstalledApp>& record_spec(const InstalledApp*) {
  static const RecordSpec<InstalledApp> spec("InstalledApp", {
      field("id", &InstalledApp::id, Presence::kRequired),
      field("name", &InstalledApp::name, Presence::kRequired),
      field("process_name", &InstalledApp::process_name, Presence::kRequired),
      field("exe_path", &InstalledApp::exe_path, Presence::kRequired),
  });
  return spec;
}

void collect_installed_apps_from_root(const RegistryKey& root, std::vector<InstalledApp>& apps) {
  Result<RegistryKey> uninstall = root.open(UNINSTALL_KEY_PATH);
  if (!uninstall) return;
  std::unordered_set<std::string> ids;
  for (const InstalledApp& app : apps) ids.insert(app.id);

  for (const std::string& subkey_name : uninstall->subkey_names()) {
    Result<RegistryKey> key = uninstall->open(subkey_name);
    if (!key) continue;
    const std::optional<std::string> display_name = text_value(*key, "DisplayName");
    if (!display_name) continue;
    const std::string name(trim(*display_name));
    if (name.empty()) continue;
    if (is_system_component(*key)) continue;
    if (to_lower_ascii(text_value(*key, "ReleaseType").value_or("")).find("update") !=
        std::string::npos) {
      continue;
    }

    std::optional<std::string> exe_path =
        exe_from_display_icon(text_value(*key, "DisplayIcon").value_or(""));
    if (!exe_path) {
      exe_path = exe_from_install_location(text_value(*key, "InstallLocation").value_or(""));
    }
    std::optional<std::string> process_name;
    if (exe_path) process_name = file_name_of(*exe_path);
    if (!process_name) process_name = name_derived_process_name(name);

    std::string id = to_lower_ascii(*process_name);
    if (!ids.insert(id).second) continue;
    apps.push_back(InstalledApp{std::move(id), name, std::move(*process_name), std::move(exe_path)});
  }
}

bool compare_installed_apps(const InstalledApp& a, const InstalledApp& b) {
  // std::string compares as unsigned bytes, a prefix first.
  return to_lower_unicode(a.name) < to_lower_unicode(b.name);
}

std::string serialize_installed_app(const InstalledApp& app) {
  return to_compact_json(record_to_json(app)).value();
}

Result<std::vector<InstalledApp>> list_installed_apps() {
  using platform::RegistryRoot;
  using platform::RegistryView;
  Result<RegistryKey> machine64 = RegistryKey::open_root(RegistryRoot::kLocalMachine, RegistryView::k64);
  if (!machine64) return Err("Не удалось открыть HKLM 64: " + machine64.error());
  Result<RegistryKey> machine32 = RegistryKey::open_root(RegistryRoot::kLocalMachine, RegistryView::k32);
  if (!machine32) return Err("Не удалось открыть HKLM 32: " + machine32.error());

  std::vector<InstalledApp> apps;
  collect_installed_apps_from_root(*machine64, apps);
  collect_installed_apps_from_root(*machine32, apps);
  if (Result<RegistryKey> user = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault)) {
    collect_installed_apps_from_root(*user, apps);
  }
  std::stable_sort(apps.begin(), apps.end(), compare_installed_apps);
  return apps;
}

}  // namespace velmora
