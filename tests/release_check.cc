// velmora-release-check: the updater's own verdict on a release, for tests;
// never shipped (host only).
//
//   velmora-release-check MANIFEST INSTALLER PUBLIC-KEY-FILE
//
// Serves MANIFEST and INSTALLER the way the update host would (HTTPS under
// its production name, trusted through the test CA, the installer at the
// path of the manifest's windows-x86_64 url) and runs the updater for that
// platform against them with that public key and an older current version:
// check, then download and verify. Prints "ok <offered version>" when the updater would
// start the installer (exit 0), else "err <text>" (exit 1); 2 for bad use.
#include <iostream>
#include <string>
#include <vector>

#include "native/common/base64.h"
#include "native/common/maker.h"
#include "native/platform/files.h"
#include "native/shell/services/updater.h"
#include "tests/support/http_test_server.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

using velmora::Err;
using velmora::Result;

Result<std::string> read_whole(const char* path) {
  Result<std::optional<std::string>> text = velmora::platform::read_file(path);
  if (!text) return text.err();
  if (!*text) return Err(std::string(path) + ": no such file");
  return std::move(**text);
}

// The path part of an https:// URL on the update host.
Result<std::string> path_on_update_host(const std::string& url) {
  const std::string prefix = "https://" + std::string(velmora::maker::UPDATE_HOST) + "/";
  if (!url.starts_with(prefix)) return Err("the installer's url is not on the update host: " + url);
  return url.substr(prefix.size() - 1);
}

Result<std::string> run(const char* manifest_file, const char* installer_file, const char* key_file) {
  Result<std::string> manifest = read_whole(manifest_file);
  if (!manifest) return manifest.err();
  Result<std::string> installer = read_whole(installer_file);
  if (!installer) return installer.err();
  Result<std::string> key = read_whole(key_file);
  if (!key) return key.err();

  velmora::UpdaterConfig config = velmora::default_updater_config();
  config.platform_key = "windows-x86_64";
  Result<velmora::UpdateOffer> offer = velmora::parse_update_manifest(*manifest, config.platform_key);
  if (!offer) return offer.err();
  Result<std::string> installer_path = path_on_update_host(offer->url);
  if (!installer_path) return installer_path.err();

  const std::string host(velmora::maker::UPDATE_HOST);
  auto server = velmora::testing::HttpTestServer::start_tls({host});
  velmora::testing::route_hosts_to(*server, {host});
  server->route(std::string(velmora::UPDATE_MANIFEST_PATH), {.body = *manifest});
  server->route(*installer_path, {.body = *installer});

  velmora::testing::ScopedTempDir downloads;
  config.public_key = velmora::base64_encode(*key, velmora::Base64Alphabet::kStandard);
  config.current_version = "0.0.0";
  config.download_dir = downloads.path();
  bool started = false;
  config.start_installer = [&started](const std::filesystem::path&) {
    started = true;
    return velmora::Ok();
  };
  velmora::Updater updater(config);
  Result<velmora::Json> answer = updater.check();
  if (!answer) return answer.err();
  if (answer->is_null()) return Err("the updater offered nothing");
  if (velmora::Status install = updater.download_and_install(); !install) return install.err();
  if (!started) return Err("the updater did not start the installer");
  return answer->at("version").get<std::string>();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: velmora-release-check MANIFEST INSTALLER PUBLIC-KEY-FILE" << std::endl;
    return 2;
  }
  Result<std::string> version = run(argv[1], argv[2], argv[3]);
  if (!version) {
    std::cout << "err " << version.error() << std::endl;
    return 1;
  }
  std::cout << "ok " << *version << std::endl;
  return 0;
}
