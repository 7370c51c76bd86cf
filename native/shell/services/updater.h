// The self-updater: reads the release manifest from the maker's update host,
// offers a newer version, downloads its installer, checks the installer's
// minisign signature against the built-in release key and only then starts
// the installer (Windows: passive mode; host: the file as a child process).
//
// The manifest (README "Update manifest"):
//   {"version": "0.6.0", "notes": "...", "pub_date": "2026-01-31T12:00:00Z",
//    "platforms": {"windows-x86_64": {"url": "https://...", "signature": "<base64
//    of the .minisig file text>"}, "linux-x86_64": {...}}}
//
// Thread rules: an Updater may be shared between threads; check() and
// download_and_install() serialise on its own lock (the bridge calls both on
// its update thread). Each call builds its own HTTP client.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "native/common/json.h"
#include "native/common/result.h"

namespace velmora {

// The release manifest's path on the maker's update host.
inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/updates/latest.json";

// The release-signing public key: base64 of the two-line minisign public-key
// file (key id 71D2879FBBFF82B1).
inline constexpr std::string_view UPDATER_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzFEMjg3OUZCQkZGODJCMQpSV1N4Z3YrN240Zl"
    "NjVHc1ZHQzRmUxbU55VSt6VnlZcnVaRzl5ZDRDR04vRUlqci8yODZnb01kLwo=";

// The Windows installer's mode.
inline constexpr std::string_view UPDATER_INSTALL_MODE = "passive";

// "https://<update host>/updates/latest.json".
std::string update_manifest_url();

// One release for this platform, as the manifest offers it.
struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the minisign signature file text
};

struct UpdaterConfig {
  std::string manifest_url;
  std::string public_key;       // base64 of a minisign public-key file
  std::string current_version;  // semver
  std::string platform_key;     // "windows-x86_64", "linux-x86_64"
  // The updater's own folder: each download gets a new folder in it, and
  // earlier downloads' installers are removed from it.
  std::filesystem::path download_dir;
  // Each request as a whole: the manifest, and the installer's download.
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
  // The longest bodies read: a manifest is under 1 KiB, the installer with
  // its three engines under 100 MiB (and held in memory until verified).
  std::size_t manifest_max_body = std::size_t{1} << 20;
  std::size_t installer_max_body = std::size_t{256} << 20;
  // Starts a verified installer; never called for an unverified one.
  std::function<Status(const std::filesystem::path& installer)> start_installer;
};

// The built-in configuration: manifest_url(), UPDATER_PUBLIC_KEY, the app's
// version, this platform's key, "updates" in the per-user data folder, the
// platform's installer start.
UpdaterConfig default_updater_config();

// Reads a manifest text and picks `platform_key`'s release. Err when the text
// is not a manifest or the platform is not offered.
[[nodiscard]] Result<UpdateOffer> parse_update_manifest(std::string_view text,
                                                        std::string_view platform_key);

// Compares two semantic versions (a leading "v" is allowed); Err for a text
// that is not one. Negative, 0 or positive as a < b, a == b, a > b.
[[nodiscard]] Result<int> compare_versions(std::string_view a, std::string_view b);

class Updater {
 public:
  explicit Updater(UpdaterConfig config = default_updater_config());

  // Asks the manifest. A newer version gives {"version", "currentVersion",
  // "notes", "pubDate"} and is kept as the offer; an older or equal one gives
  // null and forgets any earlier offer.
  [[nodiscard]] Result<Json> check();

  // Downloads the kept offer's installer, verifies its signature (whose
  // trusted comment, "Velmora <version>", must name the offered version,
  // newer than the running one), saves it as "Velmora-<version>-setup.exe"
  // in a new folder of download_dir, verifies the saved file again and
  // starts it from there. Err (nothing started)
  // without an offer or when any step fails. Manifest and installer come
  // over https only, redirects included.
  [[nodiscard]] Status download_and_install();

 private:
  UpdaterConfig config_;
  std::mutex mutex_;
  std::optional<UpdateOffer> offer_;
};

}  // namespace velmora
