// mihomo's home folder and the country database in it. mihomo's DNS fallback
// needs a country database, which mihomo loads from its home folder and, when
// there is none, downloads from the internet at its start: without a network
// (or with its download host blocked) it then exits. The program ships one
// beside the engines and puts it into the home folder before a start when
// the folder has none, so mihomo's command line and configuration stay as
// they are.
//
// Thread rules: thread-safe; reads the environment and the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "native/common/result.h"

namespace velmora {

// The database shipped beside the engine executables, and its name in
// mihomo's home folder.
inline constexpr std::string_view MIHOMO_COUNTRY_DB_FILE = "geoip.metadb";

// The folder mihomo takes as its home when started with the program's
// environment and without "-d": CLASH_HOME_DIR when set (relative to the
// working folder), else ".config/mihomo" in the user's home folder (the
// working folder when that is unknown), or "mihomo" in XDG_CONFIG_HOME when
// that folder does not exist and the variable is set.
[[nodiscard]] Result<std::filesystem::path> mihomo_home_dir();

// Whether `home` holds a country database mihomo takes (Country.mmdb,
// geoip.db or geoip.metadb, letter case ignored).
bool has_mihomo_country_db(const std::filesystem::path& home);

// When `home` holds no country database, copies the one shipped beside
// `engine` (the mihomo executable) into it, making the folder. The path
// written; nullopt when the folder has a database already or none is shipped
// beside the engine. A database already there is never replaced.
[[nodiscard]] Result<std::optional<std::filesystem::path>> provide_mihomo_country_db(
    const std::filesystem::path& engine, const std::filesystem::path& home);

}  // namespace velmora
