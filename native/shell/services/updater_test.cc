// The updater against a loopback stand-in of the maker's update host: the
// manifest, the version rule and the installer's signature, with installers
// signed by the real minisign tool and a test key injected for the run.
#include "native/shell/services/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "native/common/base64.h"
#include "native/common/maker.h"
#include "native/platform/files.h"
#include "tests/support/http_test_server.h"
#include "tests/support/minisign_signer.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::HttpTestServer;
using testing::MinisignSigner;
using testing::ScopedTempDir;

// Ends in ".sh" while the updater saves under "-setup.exe", so a file name taken from the URL
// would show up in the path checks.
constexpr std::string_view kInstallerPath = "/files/velmora-0.6.0-setup.sh";

// Takes the signature file's raw text and encodes it, as the manifest carries it in base64. Tests
// that stop before the signature is decoded may pass any text, such as "s".
std::string manifest(std::string_view version, std::string_view url, std::string_view signature_file,
                     std::string_view platform = "linux-x86_64") {
  Json m = {{"version", version},
            {"notes", "Исправления"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{std::string(platform),
               {{"url", url}, {"signature", base64_encode(signature_file, Base64Alphabet::kStandard)}}}}}};
  return to_compact_json(m).value();
}

TEST(UpdaterVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Several pairs would come out the other way as plain text: "0.5.10" against "0.5.9", and
  // "beta.2" against "beta.11". The alpha pairs cover a longer identifier list and a number
  // against a word.
  const Case cases[] = {
      {"0.5.6", "0.5.6", 0},          {"0.6.0", "0.5.6", 1},           {"0.5.10", "0.5.9", 1},
      {"1.0.0", "0.99.99", 1},        {"v0.5.6", "0.5.6", 0},          {"0.5.6+build.9", "0.5.6", 0},
      {"0.5.7-beta.1", "0.5.6", 1},   {"0.5.6-beta.1", "0.5.6", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1}, {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
  };
  for (const Case& c : cases) {
    Result<int> got = compare_versions(c.a, c.b);
    // Fatal, because *got below may only be read when both versions parsed.
    ASSERT_TRUE(got.ok()) << c.a << " " << got.error();
    // The header promises only the sign of the result, so it is reduced to -1, 0 or 1 before the
    // comparison.
    EXPECT_EQ(*got < 0 ? -1 : (*got > 0 ? 1 : 0), c.want) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "0.5", "0.5.6.1", "05.1.0", "0.5.x", "0.5.6-", "0.5.6-01", "0.5.6-a..b", " 0.5.6"}) {
    EXPECT_FALSE(compare_versions(bad, "0.5.6").ok()) << bad;
  }
  // The version names the installer's file: build metadata, too, holds
  // identifiers only, so no version carries a path or a name of its own.
  for (const char* bad : {"0.6.0+", "0.6.0+a..b", "0.6.0+../../x", "0.6.0+a/b", "0.6.0+a\\b", "0.6.0+a:b",
                          "0.6.0+a b", "0.6.0+a+b", "0.6.0-rc/1", "../0.6.0", "0.6.0+.exe", "0.6.0+\xD0\xB6"}) {
    // In "0.6.0+a+b" the first plus starts the metadata and the second is no identifier character.
    // "0.6.0+.exe" begins with an empty identifier, and the last entry holds two bytes outside
    // ASCII.
    EXPECT_FALSE(compare_versions(bad, "0.5.6").ok()) << bad;
  }
}

TEST(UpdaterManifest, ReadsThisPlatformsRelease) {
  Result<UpdateOffer> offer =
      parse_update_manifest(manifest("0.6.0", "https://h/x.exe", "sig", "windows-x86_64"), "windows-x86_64");
  ASSERT_TRUE(offer.ok()) << offer.error();
  EXPECT_EQ(offer->version, "0.6.0");
  EXPECT_EQ(offer->notes, "Исправления");
  EXPECT_EQ(offer->pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(offer->url, "https://h/x.exe");
  // The base64 form of "sig": the parser hands the signature on still encoded.
  EXPECT_EQ(offer->signature, "c2ln");

  // Notes and publication date are left out here, and the manifest is still accepted.
  EXPECT_TRUE(parse_update_manifest(
                  R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
                  "linux-x86_64")
                  .ok());
  // One defect per text, in this order: not JSON, not an object, version absent, version not
  // semantic, version not a string, no platforms, only another platform, no signature, no url, and
  // a release that is not an object.
  const char* bad[] = {
      "",
      "[]",
      R"({"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"next","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":1,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"1.0.0"})",
      R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
      R"({"version":"1.0.0","platforms":{"linux-x86_64":"u"}})",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_update_manifest(text, "linux-x86_64").ok()) << text;
}

TEST(UpdaterConfiguration, BuiltInValues) {
  EXPECT_EQ(update_manifest_url(), "https://" + std::string(maker::UPDATE_HOST) + "/updates/latest.json");
  // A character lost where the literal is split over two source lines would change this length.
  EXPECT_EQ(UPDATER_PUBLIC_KEY.size(), 152u);
  const UpdaterConfig config = default_updater_config();
  // The service tests below rely on this number: they expect "0.5.6" and "0.5.6+build.3" to give
  // no offer and "0.6.0" to give one. Raising the app's version means going through those cases
  // too.
  EXPECT_EQ(config.current_version, "0.5.6");
  EXPECT_EQ(config.public_key, UPDATER_PUBLIC_KEY);
  EXPECT_EQ(config.manifest_max_body, 1u << 20);
  EXPECT_EQ(config.installer_max_body, 256u << 20);
}

TEST(UpdaterTransport, PlainHttpManifestIsRefusedUnsent) {
  auto server = HttpTestServer::start();
  server->route(std::string(UPDATE_MANIFEST_PATH), {.body = manifest("0.9.0", "https://h/x", "s")});
  // No test routing is set in this test, so the client's https-only rule applies to the loopback
  // address as well.
  UpdaterConfig config = default_updater_config();
  config.manifest_url = server->base_url() + std::string(UPDATE_MANIFEST_PATH);
  config.platform_key = "linux-x86_64";
  Updater updater(config);
  Result<Json> answer = updater.check();
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), StartsWith("URL without https scheme: http://127.0.0.1:"));
  // The server would have recorded a request, so the refusal comes before anything is sent.
  EXPECT_TRUE(server->requests().empty());
}

// Points an updater at a local server and replaces the installer start with a recorder: started_
// lists the paths that would have been run, and nothing is executed unless a test puts another
// starter in.
class UpdaterService : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VELMORA_TEST_TLS
    // With TLS the manifest URL keeps the real host name, which is routed to the local server, so
    // the https-only rule stays in force during the tests.
    server_ = HttpTestServer::start_tls({std::string(maker::UPDATE_HOST)});
    testing::route_hosts_to(*server_, {std::string(maker::UPDATE_HOST)});
    base_ = "https://" + std::string(maker::UPDATE_HOST);
#else
    server_ = HttpTestServer::start();
    base_ = server_->base_url();
    // Without TLS the server speaks plain http, which the updater's client would refuse unless the
    // routing allows it.
    platform::set_http_test_routing({.plain_http = true});
#endif
    config_ = default_updater_config();
    config_.manifest_url = base_ + std::string(UPDATE_MANIFEST_PATH);
    config_.platform_key = "linux-x86_64";
    config_.download_dir = download_.path();
    // The lambda holds the fixture's address, and an Updater keeps a copy of it; the updaters are
    // locals of the test body, so the fixture outlives them.
    config_.start_installer = [this](const std::filesystem::path& path) {
      started_.push_back(path);
      return Ok();
    };
  }
  // The routing is set through free functions and not held by the fixture, so it has to be cleared
  // or it could reach the next test.
  void TearDown() override { testing::clear_http_test_routing(); }

  // Replaces the manifest served so far, also for an Updater that already exists. The installer
  // itself is not served by this; a test that downloads has to route kInstallerPath.
  void offer(std::string_view version, std::string_view signature_file = "unused") {
    server_->route(std::string(UPDATE_MANIFEST_PATH),
                   {.body = manifest(version, base_ + std::string(kInstallerPath), signature_file)});
  }

  std::unique_ptr<HttpTestServer> server_;
  std::string base_;
  ScopedTempDir download_;
  // An Updater takes its own copy, so changes made here count only for updaters constructed
  // afterwards.
  UpdaterConfig config_;
  std::vector<std::filesystem::path> started_;
};

TEST_F(UpdaterService, OlderOrEqualVersionsAnswerNull) {
  Updater updater(config_);
  // Starts with a newer version so that there is an offer to forget; without it the last part of
  // the test would pass trivially.
  offer("0.9.0");
  ASSERT_TRUE(updater.check().ok());
  // Equal to the running version in three spellings, then three older ones; "0.5.6-rc.1" is older
  // because a pre-release sorts before its release.
  for (const char* version : {"0.5.6", "v0.5.6", "0.5.6+build.3", "0.5.5", "0.5.6-rc.1", "0.1.0"}) {
    SCOPED_TRACE(version);
    offer(version);
    Result<Json> answer = updater.check();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_TRUE(answer->is_null());
  }
  // The earlier offer is forgotten with the null answer.
  Status install = updater.download_and_install();
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error(), "нет доступного обновления");
  EXPECT_TRUE(started_.empty());
  // The call fails on the empty offer before it makes any request.
  EXPECT_TRUE(server_->requests_to(kInstallerPath).empty());
}

TEST_F(UpdaterService, ManifestUpToItsLimitIsRead) {
  Updater updater(config_);
  std::string body = manifest("0.9.0", base_ + std::string(kInstallerPath), "s");
  // Blanks after the closing brace are valid JSON, so the body can be padded to exactly 1048576
  // bytes without changing what it says.
  body.resize(config_.manifest_max_body, ' ');
  server_->route(std::string(UPDATE_MANIFEST_PATH), {.body = body});
  Result<Json> at_limit = updater.check();
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->at("version"), "0.9.0");
  // One byte more crosses the limit. The body then fails although the status is 200, which is why
  // the message has the server prefix and no HTTP code.
  server_->route(std::string(UPDATE_MANIFEST_PATH), {.body = body + " "});
  Result<Json> over = updater.check();
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "сервер обновлений: ответ сервера больше 1 МиБ");
}

TEST_F(UpdaterService, ManifestFailuresAreErrors) {
  Updater updater(config_);
  // Nothing is routed yet, so the server answers 404.
  Result<Json> missing = updater.check();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "сервер обновлений ответил HTTP 404");
  // Status 200 with a body that is not JSON: the transfer succeeds and the parser refuses it.
  server_->route(std::string(UPDATE_MANIFEST_PATH), {.body = "<html>"});
  EXPECT_FALSE(updater.check().ok());
  server_->route(std::string(UPDATE_MANIFEST_PATH),
                 {.body = manifest("0.9.0", "https://x/y", "s", "windows-x86_64")});
  Result<Json> other_platform = updater.check();
  ASSERT_FALSE(other_platform.ok());
  // The message names the platform that was looked for, not the one the manifest has.
  EXPECT_THAT(other_platform.error(), HasSubstr("linux-x86_64"));
}

// A release signed once with a throw-away key (minisign -S -t "Velmora
// 0.6.0"), so these tests also run where the minisign tool cannot (Wine).
constexpr std::string_view kPayloadPublicKey =
    "untrusted comment: minisign public key 16453BC7169281C5\n"
    "RWTFgZIWxztFFhzEwuL8lUnCCnxikjEWCNvwUGcw75I+DtLEzZLSMgyR\n";
// Signed byte for byte, the trailing "\r\n" included; changing it makes the signature below
// invalid.
constexpr std::string_view kSignedPayload = "velmora test installer\r\n";
// Its trusted comment names 0.6.0, so tests that use this signature must offer exactly that
// version to get as far as an install.
constexpr std::string_view kPayloadSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUTFgZIWxztFFh9FrIOXxGUDqLdMUdgcT7sceEgJrOK1mn1qTq0WRL6PQ8aLBfduG5SjpPLgWKqXTQgJ6VGa4NDXpwbc9lG6+gU=\n"
    "trusted comment: Velmora 0.6.0\n"
    "tx3PPTe7pXGIgInhFGxijTM4Vd8HJrPGAWk06jYZXcmbRmQr+QQwk3g5OTcroxgDWxu3LHFNZsgXqtq2ai5qCQ==\n";

class FixedSignatureUpdate : public UpdaterService {
 protected:
  void SetUp() override {
    // Must run first: the base SetUp assigns config_ as a whole and would overwrite the key set
    // below.
    UpdaterService::SetUp();
    // The configuration expects base64 of the complete key file, so the comment line is encoded
    // along with the key line.
    config_.public_key = base64_encode(kPayloadPublicKey, Base64Alphabet::kStandard);
  }
};

// The installer's name and folder are the updater's own, whatever its URL
// is called: every URL below gives the same file in a new folder.
TEST_F(FixedSignatureUpdate, InstallerIsSavedUnderItsOwnName) {
  const std::string script(kSignedPayload);
  const std::string signature(kPayloadSignature);
  // Percent-encoded slashes and backslashes, dots inside a query, an empty last segment and an
  // encoded zero byte, then the name the updater itself would choose.
  for (const char* path : {"/files/..%2F..%2Fevil.exe", "/files/%5C..%5C..%5Cevil.exe", "/files/x.exe?name=../../a.exe",
                           "/files/", "/files/..%2f", "/files/setup.exe%00.txt", "/files/Velmora-0.6.0-setup.exe"}) {
    SCOPED_TRACE(path);
    // started_ belongs to the fixture and would otherwise grow from round to round, while one
    // entry is expected below.
    started_.clear();
    server_->route(path, {.body = script});
    // offer() has a fixed installer path, so the manifest is built directly with this round's
    // path.
    server_->route(std::string(UPDATE_MANIFEST_PATH), {.body = manifest("0.6.0", base_ + path, signature)});
    Updater updater(config_);
    ASSERT_TRUE(updater.check().ok());
    Status install = updater.download_and_install();
    ASSERT_TRUE(install.ok()) << install.error();
    ASSERT_EQ(started_.size(), 1u);
    // The folder is "1" in each round: the download before it left only its installer there, so
    // cleanup removes file and folder and the number is free again.
    EXPECT_EQ(started_[0], download_.path() / "1" / "Velmora-0.6.0-setup.exe");
    std::vector<std::filesystem::path> files;
    // Walks the whole tree, so a file written under another name or in another folder would be
    // found as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(download_.path())) {
      if (!entry.is_directory()) files.push_back(entry.path());
    }
    EXPECT_EQ(files, std::vector<std::filesystem::path>{started_[0]});
  }
}

// Each download gets a folder that did not stand there before: what earlier
// stood in the updater's folder is never run, earlier installers go, and
// nothing else there is touched.
TEST_F(FixedSignatureUpdate, EachDownloadGetsANewFolder) {
  const std::string script(kSignedPayload);
  const std::filesystem::path dir = download_.path() / "updates";
  config_.download_dir = dir;
  struct Planted {
    const char* path;
    bool stays;
  };
  // Folder 1 loses its installer but keeps notes.txt, so it stays. Folder 2 is emptied and
  // removed. In folder 3 the installer's name belongs to a non-empty folder, which remove() leaves
  // alone, and the two files directly in the updater's folder are not looked at.
  const Planted planted[] = {
      {"1/Velmora-0.6.0-setup.exe", false}, {"1/notes.txt", true},
      {"2/Velmora-0.5.9-setup.exe", false}, {"3/Velmora-0.6.0-setup.exe/x", true},
      {"keep.txt", true},                   {"Velmora-0.6.0-setup.exe", true},
  };
  for (const Planted& p : planted) {
    ASSERT_TRUE(platform::make_directories((dir / p.path).parent_path()).ok());
    ASSERT_TRUE(platform::write_file(dir / p.path, "planted").ok());
  }
  offer("0.6.0", kPayloadSignature);
  server_->route(std::string(kInstallerPath), {.body = script});
  Updater updater(config_);
  ASSERT_TRUE(updater.check().ok());
  Status install = updater.download_and_install();
  ASSERT_TRUE(install.ok()) << install.error();
  ASSERT_EQ(started_.size(), 1u);
  // Number 1 is still in use and 2 has just been freed, so 2 is the first folder that can be
  // created.
  EXPECT_EQ(started_[0], dir / "2" / "Velmora-0.6.0-setup.exe");
  // Compares the content, since a planted file of the same name would satisfy the path check
  // alone.
  EXPECT_EQ(platform::read_file(started_[0]).value(), script);
  for (const Planted& p : planted) {
    // Folder 2 exists again by now, but it holds the 0.6.0 installer and not the planted 0.5.9
    // one.
    EXPECT_EQ(std::filesystem::exists(dir / p.path), p.stays) << p.path;
  }
}

#ifdef VELMORA_TEST_TLS
// Works with two keys generated for the test: the updater is given the public half of signer_,
// while other_ makes signatures that are well formed but come from a different key.
class SignedUpdate : public UpdaterService {
 protected:
  void SetUp() override {
    UpdaterService::SetUp();
    Result<MinisignSigner> signer = MinisignSigner::create(keys_.path());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the signers
    // without checking them.
    ASSERT_TRUE(signer.ok()) << signer.error();
    signer_.emplace(std::move(*signer));
    Result<MinisignSigner> other = MinisignSigner::create(other_keys_.path());
    ASSERT_TRUE(other.ok()) << other.error();
    other_.emplace(std::move(*other));
    config_.public_key = base64_encode(signer_->public_key_file(), Base64Alphabet::kStandard);
  }

  // Signs `bytes` with `signer` as the release `version`; the signature file's text.
  std::string signature_of(const std::string& bytes, const MinisignSigner& signer, bool legacy,
                           std::string_view version = "0.6.0") {
    // The signer reads a file, so the bytes are written first, in the key folder; the download
    // folder must stay empty for the checks that look at it.
    const std::filesystem::path file = keys_.path() / "payload";
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_TRUE(platform::write_file(file, bytes).ok());
    Result<std::string> sig =
        signer.sign(file, legacy, "Velmora " + std::string(version) + "\ttimestamp:1765000000");
    EXPECT_TRUE(sig.ok()) << sig.error();
    return sig.ok() ? *sig : "";
  }

  // The installer script: it records that it ran in `marker`.
  std::string installer(const std::filesystem::path& marker) {
    // Written aside and renamed, so the mark never shows up empty.
    const std::string m = marker.string();
    // Single quotes keep a blank in the temporary path from splitting it, and "&&" renames the
    // file only after the write succeeded.
    return "#!/bin/sh\necho started > '" + m + ".part' && mv '" + m + ".part' '" + m + "'\n";
  }

  ScopedTempDir keys_, other_keys_;
  std::optional<MinisignSigner> signer_, other_;
};

TEST_F(SignedUpdate, NewerVersionIsOfferedVerifiedAndStarted) {
  const std::string script = installer(download_.path() / "marker");
  // Covers both minisign forms: the legacy one signs the file's bytes, the other a hash of them.
  for (bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    started_.clear();
    offer("0.6.0", signature_of(script, *signer_, legacy));
    server_->route(std::string(kInstallerPath), {.body = script});
    Updater updater(config_);
    Result<Json> answer = updater.check();
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The keys come out in alphabetical order, not in the order in which check() lists them.
    EXPECT_EQ(to_compact_json(*answer).value(),
              R"({"currentVersion":"0.5.6","notes":"Исправления","pubDate":"2026-12-01T10:00:00Z","version":"0.6.0"})");
    Status install = updater.download_and_install();
    ASSERT_TRUE(install.ok()) << install.error();
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0], download_.path() / "1" / "Velmora-0.6.0-setup.exe");
    Result<std::optional<std::string>> saved = platform::read_file(started_[0]);
    ASSERT_TRUE(saved.ok() && *saved);
    EXPECT_EQ(**saved, script);
  }
}

TEST_F(SignedUpdate, UnverifiedInstallersAreNeverStarted) {
  const std::string script = installer(download_.path() / "marker");
  const std::string good = signature_of(script, *signer_, false);
  std::string bad_comment = good;
  // Changes one digit and keeps the length at 14, so the signature file still parses and only the
  // check of the trusted comment can refuse it.
  bad_comment.replace(bad_comment.find("timestamp:1765"), 14, "timestamp:1766");
  struct Case {
    const char* what;
    std::string body;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"tampered installer", script + "rm -rf ~\n", good, "обновление отклонено: подпись файла не прошла проверку"},
      {"tampered trusted comment", script, bad_comment, "обновление отклонено: доверенный комментарий"},
      {"signed by another key", script, signature_of(script, *other_, false), "обновление отклонено: подпись сделана другим ключом"},
      {"legacy form by another key", script, signature_of(script, *other_, true), "обновление отклонено: подпись сделана другим ключом"},
      {"genuine installer of another version", script, signature_of(script, *signer_, false, "0.5.9"), "обновление отклонено: подпись выдана не для версии 0.6.0"},
      {"downgrade below the running version", script, signature_of(script, *signer_, false, "0.5.0"), "обновление отклонено: подпись выдана не для версии 0.6.0"},
      {"comment naming an older and the offered version", script, signature_of(script, *signer_, false, "0.5.0 0.6.0"), "обновление отклонено: подпись выдана не для версии 0.6.0"},
      {"version only inside a word", script, signature_of(script, *signer_, false, "10.6.0.1"), "обновление отклонено: подпись выдана не для версии 0.6.0"},
      {"signature that is no minisign file", script, "garbage", "подпись minisign: неверный формат файла"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer("0.6.0", c.signature);
    server_->route(std::string(kInstallerPath), {.body = c.body});
    Updater updater(config_);
    // The manifest is accepted in all these cases: check() does not look at the signature, so the
    // refusal has to come from the install.
    ASSERT_TRUE(updater.check().ok());
    Status install = updater.download_and_install();
    ASSERT_FALSE(install.ok());
    EXPECT_THAT(install.error(), StartsWith(c.error));
    EXPECT_TRUE(started_.empty());
    // Not even a folder is left behind, since creating one comes after the signature and version
    // checks.
    EXPECT_TRUE(std::filesystem::is_empty(download_.path()));
  }
}

TEST_F(SignedUpdate, InstallerOverPlainHttpIsNeverFetched) {
  const std::string script = installer(download_.path() / "marker");
  // A second server without TLS, whose request log shows whether the client ever turned to it.
  auto plain = HttpTestServer::start();
  plain->route(std::string(kInstallerPath), {.body = script});
  const std::string plain_url = plain->base_url() + std::string(kInstallerPath);
  // Offered as http://, and offered as https:// that redirects to http://.
  server_->route("/files/moved.sh", {.status = 302, .headers = {{"Location", plain_url}}});
  for (const std::string& url : {plain_url, base_ + "/files/moved.sh"}) {
    SCOPED_TRACE(url);
    // The signature is valid for the script, so nothing but the transport rule stands in the way
    // of the install.
    server_->route(std::string(UPDATE_MANIFEST_PATH),
                   {.body = manifest("0.6.0", url, signature_of(script, *signer_, false))});
    Updater updater(config_);
    ASSERT_TRUE(updater.check().ok());
    Status install = updater.download_and_install();
    ASSERT_FALSE(install.ok());
    EXPECT_TRUE(started_.empty());
  }
  // Covers both rounds: the direct http URL was not requested, and the redirect was not followed.
  EXPECT_TRUE(plain->requests().empty());
}

TEST_F(SignedUpdate, InstallerUpToItsLimitIsRead) {
  const std::string script = installer(download_.path() / "marker");
  offer("0.6.0", signature_of(script, *signer_, false));
  server_->route(std::string(kInstallerPath), {.body = script});
  // One byte less than the script. It is set before the Updater is constructed, which copies the
  // configuration.
  config_.installer_max_body = script.size() - 1;
  Updater over(config_);
  ASSERT_TRUE(over.check().ok());
  Status refused = over.download_and_install();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "сервер обновлений: ответ сервера больше " + std::to_string(script.size() - 1) + " байт");
  EXPECT_TRUE(started_.empty());

  // The limit is inclusive: a body of exactly this length is read. The new Updater starts without
  // an offer and needs a check() of its own.
  config_.installer_max_body = script.size();
  Updater at_limit(config_);
  ASSERT_TRUE(at_limit.check().ok());
  Status install = at_limit.download_and_install();
  ASSERT_TRUE(install.ok()) << install.error();
  EXPECT_EQ(started_.size(), 1u);
}

TEST_F(SignedUpdate, VerifiedInstallerRunsAsAChildProcess) {
  const std::filesystem::path marker = download_.path() / "marker";
  const std::string script = installer(marker);
  // The offered version and the signed one change together; offering 1.0.0 with the default
  // signature for 0.6.0 would be refused.
  offer("1.0.0", signature_of(script, *signer_, false, "1.0.0"));
  server_->route(std::string(kInstallerPath), {.body = script});
  // Takes only the real starter from the built-in configuration; address, key and folder remain
  // the test's own.
  config_.start_installer = default_updater_config().start_installer;
  Updater updater(config_);
  ASSERT_TRUE(updater.check().ok());
  Status install = updater.download_and_install();
  ASSERT_TRUE(install.ok()) << install.error();
  // The installer is not waited for; give it a while to write its mark.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    // At most 200 rounds of 50 ms, so about ten seconds before the read below fails the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Result<std::optional<std::string>> mark = platform::read_file(marker);
  ASSERT_TRUE(mark.ok() && *mark);
  // The newline comes from the script's echo, so this shows that the downloaded script itself ran.
  EXPECT_EQ(**mark, "started\n");
}
#endif

}  // namespace
}  // namespace velmora
