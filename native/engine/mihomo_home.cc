/*
 * Works out the home folder from the environment, looks there for a country database by file name,
 * and copies the shipped one in when none is found. The copy reads its source before it touches
 * the home folder, so nothing is created when there is nothing to copy. No state is kept: each
 * call looks at the environment and the disk again.
 */
#include "native/engine/mihomo_home.h"

#include <array>
#include <string>
#include <system_error>

#include "native/common/text.h"
#include "native/engine/core_executable.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/folders.h"

namespace velmora {
namespace {

// Must stay in lower case, since file names are lowered before they are compared with these.
constexpr std::array<std::string_view, 3> kCountryDbNames = {"country.mmdb", "geoip.db",
                                                             "geoip.metadb"};

}  // namespace

Result<std::filesystem::path> mihomo_home_dir() {
  // A variable that is set but empty counts as unset and falls through to the user's home.
  if (std::optional<std::filesystem::path> set = platform::env_path("CLASH_HOME_DIR");
      set && !set->empty()) {
    if (set->is_absolute()) return *set;
    Result<std::filesystem::path> cwd = platform::current_dir();
    if (!cwd) return cwd.err();
    return *cwd / *set;
  }
  std::filesystem::path home;
  if (std::optional<std::filesystem::path> user = platform::user_home_dir()) {
    home = *user;
  } else {
    Result<std::filesystem::path> cwd = platform::current_dir();
    if (!cwd) return cwd.err();
    home = *cwd;
  }
  std::filesystem::path dir = home / ".config" / "mihomo";
  std::error_code ec;
  // A failed check also gives false and so counts as a missing folder. If XDG_CONFIG_HOME is unset
  // too, the default path is returned although it may not exist yet.
  if (!std::filesystem::exists(dir, ec)) {
    if (std::optional<std::filesystem::path> xdg = platform::env_path("XDG_CONFIG_HOME")) {
      dir = *xdg / "mihomo";
    }
  }
  return dir;
}

bool has_mihomo_country_db(const std::filesystem::path& home) {
  Result<std::vector<std::filesystem::path>> entries = platform::list_folder(home);
  // A folder that cannot be listed counts as holding no database.
  if (!entries) return false;
  for (const std::filesystem::path& entry : *entries) {
    if (platform::is_folder(entry)) continue;
    const std::string name = to_lower_ascii(platform::path_to_text_lossy(entry.filename()));
    for (std::string_view known : kCountryDbNames) {
      if (name == known) return true;
    }
  }
  return false;
}

Result<std::optional<std::filesystem::path>> provide_mihomo_country_db(
    const std::filesystem::path& engine, const std::filesystem::path& home) {
  if (has_mihomo_country_db(home)) return std::optional<std::filesystem::path>();
  const std::filesystem::path shipped = engine.parent_path() / MIHOMO_COUNTRY_DB_FILE;
  Result<std::optional<std::string>> bytes = platform::read_file(shipped);
  if (!bytes) {
    return Err("Не удалось прочитать базу стран " + path_display_text(shipped) + ": " + bytes.error());
  }
  // A successful read without content means that no database is shipped, which is not an error.
  if (!*bytes) return std::optional<std::filesystem::path>();
  const std::filesystem::path target = home / MIHOMO_COUNTRY_DB_FILE;
  Status written = platform::make_directories(home);
  // Runs only once the folder exists; the shared status keeps whichever step failed first.
  if (written) written = platform::write_file(target, **bytes);
  if (!written) {
    return Err("Не удалось положить базу стран в " + path_display_text(target) + ": " + written.error());
  }
  return std::optional<std::filesystem::path>(target);
}

}  // namespace velmora
