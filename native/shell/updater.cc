/*
 * Looks for a newer release in an online manifest, then downloads, verifies and starts its
 * installer. check() fetches and validates the manifest, compares its version with the running one
 * and keeps a newer release in offer_. download_and_install() works from that stored offer and
 * fails when there is none. Both hold the same mutex for their whole run, network time included,
 * so the offer cannot change under a running install. The installer is written and started only
 * after its signature and the version in its signed comment have been accepted.
 */
#include "native/shell/updater.h"

#include <cctype>
#include <utility>
#include <vector>

#include "native/common/base64.h"
#include "native/common/maker.h"
#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/http.h"
#include "native/platform/installer.h"
#include "native/shell/app_config.h"
#include "native/shell/minisign.h"

namespace velmora {
namespace {

struct SemVer {
  std::vector<std::uint64_t> core;         // major, minor, patch
  std::vector<std::string> prerelease;  // dot-separated identifiers
};

// False for empty text, which is how an empty version part gets rejected.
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
    // The cast is needed because std::isalnum is undefined for negative char values, which
    // non-ASCII bytes can give.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  return true;
}

// Keeps empty parts and yields at least one: "1..2" gives "1", "" and "2", leaving the empty one
// for the caller to refuse.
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
  if (s.starts_with('v')) s.remove_prefix(1);
  // Cut before the search for a dash, since metadata may hold one: in "1.0.0+a-b" the "b" must not
  // become a pre-release.
  s = s.substr(0, s.find('+'));  // build metadata has no precedence
  SemVer v;
  // Only the first dash separates: "1.0.0-rc-1.2" has the core "1.0.0" and the identifiers "rc-1"
  // and "2".
  const size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(s.substr(dash + 1), '.')) {
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return bad;
      v.prerelease.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(s, '.');
  if (core.size() != 3) return bad;
  for (std::string_view part : core) {
    // Eighteen digits always fit in 64 bits, so std::stoull below cannot throw.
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
  // "9" sorts before "10" by length alone; at equal length, byte order and numeric order agree.
  if (an && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// A null member counts as missing: an error if required, otherwise empty text. A member of another
// type is an error even when optional.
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
  // The body carries its own result, so a response with status 200 can still fail here.
  if (!response->body) return Err("сервер обновлений: " + response->body.error());
  return std::move(response->body);
}

// The installer's file name: the URL path's last segment, reduced to safe
// characters, so no URL can place the file outside the download folder.
std::string installer_file_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  path = path.substr(path.rfind('/') + 1);
  std::string name;
  for (char c : path) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
      name.push_back(c);
    }
  }
  // Names made only of dots are replaced too, as "." and ".." mean folders.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "velmora-update";
  return name;
}

// The release a trusted comment names: "Velmora 0.6.0", optionally followed
// by a tab or blank and more; nullopt for any other comment.
std::optional<std::string_view> signed_version(std::string_view comment) {
  constexpr std::string_view kProduct = "Velmora ";
  if (!comment.starts_with(kProduct)) return std::nullopt;
  comment.remove_prefix(kProduct.size());
  // The result is a view into the caller's text, which must outlive it.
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
    if (!child) return child.err();
    return Ok();
  };
  return config;
}

// Returns -1, 0 or 1, or the error of the first version that does not parse. For "1.0.0-rc.2" and
// "1.0.0-rc.10" the cores and "rc" are equal, then 2 sorts before 10, giving -1.
Result<int> compare_versions(std::string_view a, std::string_view b) {
  Result<SemVer> va = parse_semver(a);
  if (!va) return va.err();
  Result<SemVer> vb = parse_semver(b);
  if (!vb) return vb.err();
  if (va->core != vb->core) return va->core < vb->core ? -1 : 1;
  // A pre-release sorts before its release.
  if (va->prerelease.empty() || vb->prerelease.empty()) {
    return va->prerelease.empty() == vb->prerelease.empty() ? 0 : (va->prerelease.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < va->prerelease.size() && i < vb->prerelease.size(); ++i) {
    if (int c = compare_identifiers(va->prerelease[i], vb->prerelease[i]); c != 0) return c;
  }
  if (va->prerelease.size() == vb->prerelease.size()) return 0;
  // When one list is the start of the other, the shorter sorts first: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  return va->prerelease.size() < vb->prerelease.size() ? -1 : 1;
}

Result<UpdateOffer> parse_update_manifest(std::string_view text, std::string_view platform_key) {
  Result<Json> manifest = parse_json(text);
  if (!manifest) return Err("манифест обновления не JSON: " + manifest.error());
  if (!manifest->is_object()) return Err("манифест обновления не объект");
  UpdateOffer offer;
  for (auto [key, out, required] : {std::tuple{"version", &offer.version, true},
                                    std::tuple{"notes", &offer.notes, false},
                                    std::tuple{"pub_date", &offer.pub_date, false}}) {
    Result<std::string> value = text_member(*manifest, key, required);
    if (!value) return value.err();
    *out = std::move(*value);
  }
  // Comparing the version with itself can fail only in parsing, so this serves as the format
  // check.
  if (Result<int> valid = compare_versions(offer.version, offer.version); !valid) return valid.err();
  const auto platforms = manifest->find("platforms");
  if (platforms == manifest->end() || !platforms->is_object()) {
    return Err("в манифесте обновления нет поля platforms");
  }
  const auto release = platforms->find(platform_key);
  if (release == platforms->end() || !release->is_object()) {
    return Err("в манифесте обновления нет сборки для " + std::string(platform_key));
  }
  for (auto [key, out] : {std::pair{"url", &offer.url}, std::pair{"signature", &offer.signature}}) {
    Result<std::string> value = text_member(*release, key, true);
    if (!value) return value.err();
    *out = std::move(*value);
  }
  return offer;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Result<Json> Updater::check() {
  std::lock_guard lock(mutex_);
  Result<std::string> body = fetch(config_.manifest_url, config_.manifest_timeout, config_.manifest_max_body);
  if (!body) return body.err();
  Result<UpdateOffer> offer = parse_update_manifest(*body, config_.platform_key);
  if (!offer) return offer.err();
  Result<int> order = compare_versions(offer->version, config_.current_version);
  if (!order) return order.err();
  // An equal or older release clears any earlier offer and answers null. The error returns above
  // leave an earlier offer in place.
  if (*order <= 0) {
    offer_.reset();
    return Json(nullptr);
  }
  // Built before the offer is moved into offer_, which would leave these strings unspecified.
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
  // Key and signature are decoded before the download, so a malformed one fails without fetching
  // the installer.
  Result<MinisignPublicKey> key = decode_minisign_public_key(config_.public_key);
  if (!key) return key.err();
  // The manifest holds the signature's whole text in base64, so it is decoded first and then
  // parsed as minisign.
  Result<std::string> signature_text = base64_decode(trim(offer_->signature), Base64Alphabet::kStandard);
  if (!signature_text) return Err("подпись обновления: " + signature_text.error());
  Result<MinisignSignature> signature = parse_minisign_signature(*signature_text);
  if (!signature) return signature.err();

  Result<std::string> installer = fetch(offer_->url, config_.download_timeout, config_.installer_max_body);
  if (!installer) return installer.err();
  // Only verified bytes ever reach the disk.
  if (Status verified = verify_minisign(*key, *signature, *installer); !verified) {
    return Err("обновление отклонено: " + verified.error());
  }
  // The signed comment names the release ("Velmora 0.6.0"), so a genuine
  // installer of another (older) version cannot be offered under this one:
  // the unsigned manifest decides nothing on its own.
  const std::optional<std::string_view> signed_as = signed_version(signature->trusted_comment);
  // The texts must match exactly. A manifest version "v0.6.0" parses, but is refused here against
  // a signed "0.6.0".
  if (!signed_as || *signed_as != offer_->version) {
    return Err("обновление отклонено: подпись выдана не для версии " + offer_->version);
  }
  // Repeats the order test of check() on the signed version; one that does not parse is refused as
  // well.
  Result<int> order = compare_versions(*signed_as, config_.current_version);
  if (!order || *order <= 0) {
    return Err("обновление отклонено: версия " + std::string(*signed_as) + " не новее установленной " +
               config_.current_version);
  }
  if (Status made = platform::make_directories(config_.download_dir); !made) return made;
  const std::filesystem::path path = config_.download_dir / installer_file_name(offer_->url);
  if (Status written = platform::write_file(path, *installer); !written) return written;
  // offer_ is kept whatever the outcome, so a failed install can be tried again without another
  // check().
  return config_.start_installer(path);
}

}  // namespace velmora
