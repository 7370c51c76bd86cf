/*
 * Turns an unsigned release manifest into at most one remembered offer, and that offer into a
 * started installer once its signature and signed version have been checked. check() fetches and
 * parses the manifest, compares versions and sets or clears offer_; download_and_install() works
 * from offer_, so a check() that found a newer version has to come first on the same object. Both
 * hold mutex_ for their whole run, network transfers included, so one waits for the other.
 * Failures come back as Err values, and the free functions keep no state between calls.
 */
#include "native/shell/services/updater.h"

#include <cctype>
#include <system_error>
#include <utility>
#include <vector>

#include "native/common/base64.h"
#include "native/common/maker.h"
#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/folders.h"
#include "native/platform/http.h"
#include "native/platform/installer.h"
#include "native/shell/services/app_config.h"
#include "native/shell/services/minisign.h"

namespace velmora {
namespace {

// After a successful parse_semver core holds three numbers, so comparing the vectors orders by
// major, then minor, then patch. An empty prerelease means a full release; build metadata is not
// kept.
struct SemVer {
  std::vector<std::uint64_t> core;         // major, minor, patch
  std::vector<std::string> prerelease;  // dot-separated identifiers
};

// An empty text is not a number, which is how "1..2" fails as a version core.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // isalnum is undefined for negative values, so bytes above 127 must be cast first.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  return true;
}

// The parts are views into the caller's text, which must outlive them. Empty parts are kept:
// "a..b" gives "a", "" and "b", and an empty text gives one empty part, so callers can refuse
// them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

Result<SemVer> parse_semver(std::string_view text) {
  const Err bad("неверный номер версии \"" + std::string(text) + "\"");
  std::string_view s = text;
  // One "v" is dropped; in "vv1.0.0" the second one stays and fails the digit check below.
  if (s.starts_with('v')) s.remove_prefix(1);
  // Build metadata has no precedence, but is checked like the rest: the
  // version also names the installer's file.
  if (const size_t plus = s.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split(s.substr(plus + 1), '.')) {
      if (!identifier_chars(id)) return bad;
    }
    // Cut before the hyphen search: in "1.0.0+a-b" the hyphen belongs to the build metadata and
    // must not start a pre-release.
    s = s.substr(0, plus);
  }
  SemVer v;
  // Only the first hyphen separates: "1.0.0-rc-1" gives the core "1.0.0" and the single identifier
  // "rc-1".
  const size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(s.substr(dash + 1), '.')) {
      // "0" and "0a" pass, "01" does not. compare_identifiers relies on this when it takes a
      // longer number for a larger one.
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return bad;
      v.prerelease.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(s, '.');
  if (core.size() != 3) return bad;
  for (std::string_view part : core) {
    // Eighteen digits stay below 2^64, so std::stoull cannot throw out_of_range, and the digit
    // check rules out invalid_argument.
    if (!all_digits(part) || part.size() > 18 || (part.size() > 1 && part[0] == '0')) return bad;
    v.core.push_back(std::stoull(std::string(part)));
  }
  return v;
}

// Numeric identifiers sort first and by value (no leading zeros, so by
// length first), the others by bytes.
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an != bn) return an ? -1 : 1;
  // As text "11" would sort before "2"; comparing lengths first puts "2" ahead.
  if (an && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A null member counts as absent. An absent optional member reads as an empty string, but one of
// another type is an error even when optional.
Result<std::string> text_member(const Json& object, std::string_view key, bool required) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return Err("в манифесте обновления нет поля " + std::string(key));
    return std::string();
  }
  if (!it->is_string()) return Err("поле " + std::string(key) + " манифеста обновления не текст");
  return it->get<std::string>();
}

Result<std::string> fetch(std::string_view url, std::chrono::milliseconds timeout, std::size_t max_body) {
  Result<platform::HttpClient> client =
      platform::HttpClient::create({.timeout = timeout, .max_body = max_body, .https_only = true});
  if (!client) return client.err();
  Result<platform::HttpResponse> response = client->get(url, {});
  if (!response) return response.err();
  if (response->status != 200) {
    return Err("сервер обновлений ответил HTTP " + std::to_string(response->status));
  }
  // The body carries a Result of its own: a response with status 200 can still fail here, for
  // example when it is longer than max_body.
  if (!response->body) return Err("сервер обновлений: " + response->body.error());
  return std::move(response->body);
}

// The installer's file name, whatever the URL is called: the version holds
// only letters, digits, ".", "-" and "+" (parse_semver checks it).
std::string installer_file_name(std::string_view version) {
  return "Velmora-" + std::string(version) + "-setup.exe";
}

// Matches by prefix and suffix, so installers of other versions are recognised too.
bool is_installer_file_name(const std::filesystem::path& name) {
  const std::string text = platform::path_to_text_lossy(name);
  return text.starts_with("Velmora-") && text.ends_with("-setup.exe");
}

// Earlier downloads, each an installer alone in a folder of its own: only the
// installers and then the folders left empty are removed, nothing else that
// stands there. An installer that cannot go (it may still run) stays.
void remove_earlier_downloads(const std::filesystem::path& dir) {
  Result<std::vector<std::filesystem::path>> entries = platform::list_folder(dir);
  // Cleanup is best effort: a folder that cannot be listed, as before a first download, does not
  // stop the update.
  if (!entries) return;
  std::error_code ignored;
  for (const std::filesystem::path& entry : *entries) {
    // Files lying directly in `dir` are skipped, even when they are named like an installer.
    if (!platform::is_folder(entry)) continue;
    if (Result<std::vector<std::filesystem::path>> files = platform::list_folder(entry)) {
      for (const std::filesystem::path& file : *files) {
        // The error_code overload reports failure instead of throwing. A non-empty folder that
        // bears an installer's name also stays, since remove() does not recurse.
        if (is_installer_file_name(file.filename())) std::filesystem::remove(file, ignored);
      }
    }
    std::filesystem::remove(entry, ignored);  // only when empty
  }
}

// A folder of this download's own under `dir`: one this call creates, never
// one that already stood there with whatever it held.
Result<std::filesystem::path> new_download_folder(const std::filesystem::path& dir) {
  // create_directory below makes one level only, so the parents must exist first.
  if (Status made = platform::make_directories(dir); !made) return made.err();
  constexpr int kAttempts = 100;
  for (int n = 1; n <= kAttempts; ++n) {
    const std::filesystem::path folder = dir / std::to_string(n);
    std::error_code ec;
    // True only when this call made the folder. False without an error means it already existed,
    // so the next number is tried: with "1" still in use the download goes to "2".
    if (std::filesystem::create_directory(folder, ec)) return folder;
    if (ec) return Err("папка обновления " + platform::path_to_text_lossy(folder) + ": " + ec.message());
  }
  return Err("папка обновления: в " + platform::path_to_text_lossy(dir) + " нет места для новой папки");
}

// The release a trusted comment names: "Velmora 0.6.0", optionally followed
// by a tab or blank and more; nullopt for any other comment.
std::optional<std::string_view> signed_version(std::string_view comment) {
  // The trailing blank is part of the match, so "Velmora0.6.0" names no release.
  constexpr std::string_view kProduct = "Velmora ";
  if (!comment.starts_with(kProduct)) return std::nullopt;
  comment.remove_prefix(kProduct.size());
  // Without a tab or blank the whole rest is the version. The result is a view into the comment's
  // text.
  return comment.substr(0, comment.find_first_of(" \t"));
}

}  // namespace

std::string update_manifest_url() {
  return "https://" + std::string(maker::UPDATE_HOST) + std::string(UPDATE_MANIFEST_PATH);
}

UpdaterConfig default_updater_config() {
  UpdaterConfig config;
  config.manifest_url = update_manifest_url();
  config.public_key = std::string(UPDATER_PUBLIC_KEY);
  config.current_version = std::string(app::VERSION);
  config.platform_key = std::string(platform::update_platform_key());
  config.download_dir = platform::user_data_dir() / "updates";
  config.start_installer = [](const std::filesystem::path& installer) -> Status {
    Result<platform::ChildProcess> child = platform::start_installer(installer);
    // Ok means that the process was started; its exit code is not looked at.
    if (!child) return child.err();
    return Ok();
  };
  return config;
}

Result<int> compare_versions(std::string_view a, std::string_view b) {
  Result<SemVer> va = parse_semver(a);
  if (!va) return va.err();
  Result<SemVer> vb = parse_semver(b);
  if (!vb) return vb.err();
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  // A pre-release sorts before its release.
  if (va->prerelease.empty() || vb->prerelease.empty()) {
    // Equal emptiness here means both are empty, hence 0. Otherwise the side without a pre-release
    // is the later one: "1.0.0" against "1.0.0-rc.1" gives 1.
    return va->prerelease.empty() == vb->prerelease.empty() ? 0 : (va->prerelease.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < va->prerelease.size() && i < vb->prerelease.size(); ++i) {
    if (int c = compare_identifiers(va->prerelease[i], vb->prerelease[i]); c != 0) return c;
  }
  if (va->prerelease.size() == vb->prerelease.size()) return 0;
  // All shared identifiers are equal, so the longer list is later: "1.0.0-alpha" comes before
  // "1.0.0-alpha.1".
  return va->prerelease.size() < vb->prerelease.size() ? -1 : 1;
}

Result<UpdateOffer> parse_update_manifest(std::string_view text, std::string_view platform_key) {
  Result<Json> manifest = parse_json(text);
  if (!manifest) return Err("манифест обновления не JSON: " + manifest.error());
  if (!manifest->is_object()) return Err("манифест обновления не объект");
  UpdateOffer offer;
  // Each row pairs a JSON key with the address of the field it fills, so `offer` must stay in
  // place while the loop runs.
  for (auto [key, out, required] : {std::tuple{"version", &offer.version, true},
                                    std::tuple{"notes", &offer.notes, false},
                                    std::tuple{"pub_date", &offer.pub_date, false}}) {
    Result<std::string> value = text_member(*manifest, key, required);
    if (!value) return value.err();
    *out = std::move(*value);
  }
  // Comparing the version with itself serves only to parse it; a text such as "next" is refused
  // here, before it can become part of a file name.
  if (Result<int> valid = compare_versions(offer.version, offer.version); !valid) return valid.err();
  const auto platforms = manifest->find("platforms");
  if (platforms == manifest->end() || !platforms->is_object()) {
    return Err("в манифесте обновления нет поля platforms");
  }
  const auto release = platforms->find(platform_key);
  if (release == platforms->end() || !release->is_object()) {
    return Err("в манифесте обновления нет сборки для " + std::string(platform_key));
  }
  // Both must be present as text. The signature is decoded only in download_and_install().
  for (auto [key, out] : {std::pair{"url", &offer.url}, std::pair{"signature", &offer.signature}}) {
    Result<std::string> value = text_member(*release, key, true);
    if (!value) return value.err();
    *out = std::move(*value);
  }
  return offer;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

// An error return leaves offer_ as it was; only a completed comparison sets or clears it.
Result<Json> Updater::check() {
  std::lock_guard lock(mutex_);
  Result<std::string> body = fetch(config_.manifest_url, config_.manifest_timeout, config_.manifest_max_body);
  if (!body) return body.err();
  Result<UpdateOffer> offer = parse_update_manifest(*body, config_.platform_key);
  if (!offer) return offer.err();
  Result<int> order = compare_versions(offer->version, config_.current_version);
  if (!order) return order.err();
  if (*order <= 0) {
    offer_.reset();
    return Json(nullptr);
  }
  // Built before the move below, which takes the strings out of `offer`.
  Json answer = {{"version", offer->version},
                 {"currentVersion", config_.current_version},
                 {"notes", offer->notes},
                 {"pubDate", offer->pub_date}};
  offer_ = std::move(*offer);
  return answer;
}

Status Updater::download_and_install() {
  std::lock_guard lock(mutex_);
  if (!offer_) return Err("нет доступного обновления");
  // Key and signature are decoded before the download, so a malformed one costs no transfer.
  Result<MinisignPublicKey> key = decode_minisign_public_key(config_.public_key);
  if (!key) return key.err();
  Result<std::string> signature_text = base64_decode(trim(offer_->signature), Base64Alphabet::kStandard);
  if (!signature_text) return Err("подпись обновления: " + signature_text.error());
  Result<MinisignSignature> signature = parse_minisign_signature(*signature_text);
  if (!signature) return signature.err();

  // Run twice with the same key and signature: on the downloaded bytes, then on the file read
  // back.
  auto verify = [&](std::string_view bytes) -> Status {
    if (Status verified = verify_minisign(*key, *signature, bytes); !verified) {
      return Err("обновление отклонено: " + verified.error());
    }
    return Ok();
  };

  Result<std::string> installer = fetch(offer_->url, config_.download_timeout, config_.installer_max_body);
  if (!installer) return installer.err();
  // Only verified bytes ever reach the disk.
  if (Status verified = verify(*installer); !verified) return verified;
  // The signed comment names the release ("Velmora 0.6.0"), so a genuine
  // installer of another (older) version cannot be offered under this one:
  // the unsigned manifest decides nothing on its own.
  const std::optional<std::string_view> signed_as = signed_version(signature->trusted_comment);
  // The comment is read only after verify() has passed, and the match is exact: "0.6.0" does not
  // accept "v0.6.0".
  if (!signed_as || *signed_as != offer_->version) {
    return Err("обновление отклонено: подпись выдана не для версии " + offer_->version);
  }
  Result<int> order = compare_versions(*signed_as, config_.current_version);
  if (!order || *order <= 0) {
    return Err("обновление отклонено: версия " + std::string(*signed_as) + " не новее установленной " +
               config_.current_version);
  }
  // Reached only after the checks above, so a refused download leaves the folder as it was.
  remove_earlier_downloads(config_.download_dir);
  Result<std::filesystem::path> folder = new_download_folder(config_.download_dir);
  if (!folder) return folder.err();
  const std::filesystem::path path = *folder / installer_file_name(offer_->version);
  if (Status written = platform::write_file(path, *installer); !written) return written;
  // What starts is what was verified: the file as it lies in its folder.
  Result<std::optional<std::string>> saved = platform::read_file(path);
  if (!saved) return saved.err();
  // The outer Result tells of a failed read, the inner optional of a file that is not there.
  if (!*saved) return Err("обновление отклонено: файл установщика пропал после записи");
  if (Status verified = verify(**saved); !verified) return verified;
  return config_.start_installer(path);
}

}  // namespace velmora
