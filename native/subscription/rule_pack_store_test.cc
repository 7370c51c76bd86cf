/*
 * Checks which pack wins, what is left on disk and which error text comes back, by running the
 * real load against a temporary data folder and a scripted loopback server. The fixture points
 * LOCALAPPDATA at the folder, so files written by a test are what the load reads, and the server's
 * request log shows whether a download was tried. Pack texts come from one helper that varies the
 * version and the name, which lets a test tell the winner by those two values. The TLS test stands
 * outside the fixture because it uses the built-in address and time-out.
 */
#include "native/subscription/rule_pack_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/http_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::HttpTestServer;
using testing::ScopedEnv;
using testing::ScopedTempDir;
using testing::ScriptedResponse;

constexpr std::string_view kPackPath = "/rulepacks/velmora-geo.json";
constexpr std::string_view kDefaultVersion = "2026-06-22-ru-3";

// The version goes in as raw JSON, so a string needs its own quotes ("\"9\"") while a bare 3 makes
// a number. The two domain entries differ only in letter case and a final dot, so they must
// compile into one.
std::string pack_text(std::string_view version, std::string_view name = "pack") {
  return R"({"version": )" + std::string(version) + R"(, "name": ")" + std::string(name) +
         R"(", "direct": ["domain:a.ru", "domain:A.ru.", "ip-cidr:10.0.0.0/8"],)"
         R"( "rule_sets": [{"tag": "unnamed"}], "dns": {"hosts": {"a.ru": "10.0.0.1"}}})";
}

// JSON text followed by blanks up to `size` bytes.
std::string padded(std::string text, size_t size) {
  // Blanks after the value are still valid JSON, so only the length changes. The size must not be
  // below the text's own length, or resize would cut the pack short.
  text.resize(size, ' ');
  return text;
}

// Binary mode keeps any CR in the file visible; text mode on Windows would turn CR LF into LF and
// hide it from the line-end checks.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each test gets its own data folder and a loopback server standing in for
// the maker's service; nothing leaves the machine.
class RulePackStoreTest : public ::testing::Test {
 protected:
  // The environment is set from temp_.path(), so the folder has to exist before data_env_ is
  // built; the member order below sees to that.
  RulePackStoreTest()
      : data_env_("LOCALAPPDATA", temp_.path().string()), server_(HttpTestServer::start()) {}

  std::filesystem::path data_dir() const { return temp_.path() / "VelmoraVPN"; }
  std::filesystem::path active_path() const { return data_dir() / ACTIVE_RULE_PACK_FILE_NAME; }

  void write_active(std::string_view text) {
    // The folder may not exist yet, and an ofstream does not create missing folders.
    std::filesystem::create_directories(data_dir());
    write_text(active_path(), text);
  }

  RulePackSources sources() const {
    return {.url = server_->base_url() + std::string(kPackPath),
            .timeout = std::chrono::milliseconds(2000)};
  }

  // A port on which nothing listens: the service cannot be reached.
  static RulePackSources unreachable() {
    // The temporary server is destroyed at the end of this statement, which leaves a port number
    // that was free a moment ago and has lost its listener.
    std::uint16_t port = HttpTestServer::start()->port();
    return {.url = "http://127.0.0.1:" + std::to_string(port) + std::string(kPackPath),
            .timeout = std::chrono::milliseconds(2000)};
  }

  // Members are built in this order and destroyed in reverse: the server goes first, then the
  // environment setting, and the folder it points to last.
  ScopedTempDir temp_;
  ScopedEnv data_env_;
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(RulePackStoreTest, FirstRunOfflineGivesTheDefaultAndWritesIt) {
  Result<RulePack> pack = load_rule_pack(unreachable());
  ASSERT_TRUE(pack.ok()) << pack.error();
  EXPECT_EQ(*pack, *deserialize_rule_pack(DEFAULT_RULE_PACK_JSON));
  // The active copy is the writer's form: LF line ends, no final line end.
  const std::string active = read_text(active_path());
  // Compared with the serialized pack and not with the default text, whose CR LF line ends the
  // writer does not keep.
  EXPECT_EQ(active, *serialize_rule_pack(*pack));
  EXPECT_EQ(active.find('\r'), std::string::npos);
  EXPECT_NE(active.back(), '\n');
}

TEST_F(RulePackStoreTest, InfoWithoutNetworkSummarisesTheDefault) {
  Result<RulePackInfo> info = get_rulepack_info(unreachable());
  ASSERT_TRUE(info.ok()) << info.error();
  // The default's three ruleset entries show up in neither the domain counts nor the unsupported
  // one; the 3 here counts the sets that the pack itself carries.
  EXPECT_EQ(*info, (RulePackInfo{std::string(kDefaultVersion), "VelmoraGEO", 2, 1, 8, 1, 3, 0}));
  EXPECT_EQ(*serialize_rule_pack_info(*info),
            R"({"version":"2026-06-22-ru-3","name":"VelmoraGEO","domainsFullCount":2,)"
            R"("domainsSuffixCount":1,"dnsHostsCount":8,"ipCidrsDirectCount":1,"ruleSetsCount":3,)"
            R"("unsupportedDirectCount":0})");
}

TEST_F(RulePackStoreTest, GreaterVersionWins) {
  struct Case {
    std::string name;
    std::optional<std::string> active;  // the active copy's text, if any
    ScriptedResponse download;
    std::string expected_version;
    std::string expected_name;
  };
  const std::string greater = "\"2026-06-22-ru-4\"";
  // Where a pack is to be passed over for damage, size or status, it carries ru-4, which would
  // beat the default's ru-3, so its loss cannot be put down to the version. The bare number 3 wins
  // because it is read as the text "3", and '3' sorts after the '2' of "2026". The size limit is
  // inclusive: 8388608 bytes are read, 8388609 are not.
  const Case cases[] = {
      {"active copy with the default's version loses", pack_text("\"2026-06-22-ru-3\"", "old"),
       {.status = 404}, std::string(kDefaultVersion), "VelmoraGEO"},
      {"greater active copy wins", pack_text(greater, "active"), {.status = 404},
       "2026-06-22-ru-4", "active"},
      {"active copy with a trailing comma is ignored", pack_text(greater, "active") + ",",
       {.status = 404}, std::string(kDefaultVersion), "VelmoraGEO"},
      {"active copy with a byte-order mark is ignored", "\xEF\xBB\xBF" + pack_text(greater),
       {.status = 404}, std::string(kDefaultVersion), "VelmoraGEO"},
      {"active copy that is not UTF-8 is ignored", pack_text(greater, "\xFF"), {.status = 404},
       std::string(kDefaultVersion), "VelmoraGEO"},
      {"404 with a greater pack is ignored", std::nullopt,
       {.status = 404, .body = pack_text(greater, "dl")}, std::string(kDefaultVersion), "VelmoraGEO"},
      {"empty 200 is ignored", std::nullopt, {.body = ""}, std::string(kDefaultVersion),
       "VelmoraGEO"},
      {"equal version download is ignored", std::nullopt,
       {.body = pack_text("\"2026-06-22-ru-3\"", "dl")}, std::string(kDefaultVersion), "VelmoraGEO"},
      {"version compares as text: ru-10 < ru-3", std::nullopt,
       {.body = pack_text("\"2026-06-22-ru-10\"", "dl")}, std::string(kDefaultVersion), "VelmoraGEO"},
      {"number version 3 beats 2026-...", std::nullopt, {.body = pack_text("3", "dl")}, "3", "dl"},
      {"pack without a version never wins", std::nullopt,
       {.body = R"({"name": "no version"})"}, std::string(kDefaultVersion), "VelmoraGEO"},
      {"download beats a smaller active copy", pack_text(greater, "active"),
       {.body = pack_text("\"2026-06-22-ru-5\"", "dl")}, "2026-06-22-ru-5", "dl"},
      {"active copy beats a smaller download", pack_text("\"2026-06-22-ru-5\"", "active"),
       {.body = pack_text(greater, "dl")}, "2026-06-22-ru-5", "active"},
      {"a body that breaks off is ignored", std::nullopt,
       {.body = pack_text(greater, "dl"), .truncate_body = true}, std::string(kDefaultVersion),
       "VelmoraGEO"},
      {"a download up to the size limit is read", std::nullopt,
       {.body = padded(pack_text(greater, "dl"), RULE_PACK_MAX_BODY)}, "2026-06-22-ru-4", "dl"},
      {"a longer download is ignored", std::nullopt,
       {.body = padded(pack_text(greater, "dl"), RULE_PACK_MAX_BODY + 1)}, std::string(kDefaultVersion),
       "VelmoraGEO"},
      {"invalid UTF-8 in a download reads as U+FFFD", std::nullopt,
       {.body = pack_text(greater, "\xFF")}, "2026-06-22-ru-4", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each load writes its winner to disk, so without this a ru-5 from one row would stay and beat
    // the packs of the rows after it.
    std::filesystem::remove_all(data_dir());
    if (c.active) write_active(*c.active);
    server_->route(std::string(kPackPath), c.download);
    Result<RulePack> pack = load_rule_pack(sources());
    ASSERT_TRUE(pack.ok()) << pack.error();
    EXPECT_EQ(pack->version, c.expected_version);
    EXPECT_EQ(pack->name, c.expected_name);
    // Whatever won is what the active copy now holds.
    EXPECT_EQ(read_text(active_path()), *serialize_rule_pack(*pack));
  }
}

TEST_F(RulePackStoreTest, SlowServiceRunsIntoTheTimeOut) {
  // Version "9" would beat the default, so keeping the default proves that the answer, held back
  // for 5000 ms, was given up after the 300 ms set below.
  server_->route(std::string(kPackPath),
                 {.body = pack_text("\"9\""), .delay = std::chrono::milliseconds(5000)});
  RulePackSources slow = sources();
  slow.timeout = std::chrono::milliseconds(300);
  Result<RulePack> pack = load_rule_pack(slow);
  ASSERT_TRUE(pack.ok()) << pack.error();
  EXPECT_EQ(pack->version, kDefaultVersion);
}

TEST_F(RulePackStoreTest, DownloadSendsNoHeadersOfItsOwn) {
  server_->route(std::string(kPackPath), {.status = 404});
  ASSERT_TRUE(load_rule_pack(sources()).ok());
  auto requests = server_->requests_to(kPackPath);
  // A single request also shows that a 404 is not tried again.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Only what the client adds by itself: no user agent, no device headers.
  for (const std::string& name : requests[0].header_names()) {
    EXPECT_THAT(name, AnyOf("host", "accept", "connection"));
  }
}

TEST_F(RulePackStoreTest, InfoCountsDistinctEntriesAndEverySet) {
  server_->route(std::string(kPackPath), {.body = pack_text("\"9\"", "dl")});
  Result<RulePackInfo> info = get_rulepack_info(sources());
  ASSERT_TRUE(info.ok()) << info.error();
  // The three direct entries give one full domain, as the two spellings of a.ru merge, and one
  // CIDR. The set is counted although it has a tag and no rules.
  EXPECT_EQ(*info, (RulePackInfo{"9", "dl", 1, 0, 1, 1, 1, 0}));
}

TEST_F(RulePackStoreTest, WritesTheActiveCopy) {
  RulePack pack;
  pack.version = "7";
  pack.dns.hosts["a.example"] = "203.0.113.7";
  ASSERT_TRUE(write_active_rule_pack(pack).ok());
  EXPECT_EQ(read_text(active_path()), *serialize_rule_pack(pack));
  // Reading the file back guards against a written form that matches the serializer but loses a
  // value.
  EXPECT_EQ(*deserialize_rule_pack(read_text(active_path())), pack);
}

TEST_F(RulePackStoreTest, FailureTexts) {
  // A text the writer refuses (not UTF-8).
  RulePack bad;
  // The byte FF cannot occur in UTF-8, so serializing fails before the file is touched.
  bad.name = "\xFF";
  Status unserialisable = write_active_rule_pack(bad);
  ASSERT_FALSE(unserialisable.ok());
  EXPECT_THAT(unserialisable.error(), StartsWith("Не удалось сериализовать active rulepack: "));

  // A folder where the active copy should be.
  std::filesystem::create_directories(active_path() / "blocked");
  // The pack itself is valid, so the error can only come from the write: the target name is taken
  // by a folder that is not empty.
  Status unwritable = write_active_rule_pack(RulePack{});
  ASSERT_FALSE(unwritable.ok());
  EXPECT_THAT(unwritable.error(), StartsWith("Не удалось записать active rulepack: "));
  // The load passes over the folder when reading the active copy and the refused connection when
  // downloading, so the write is the first step whose failure is reported.
  Result<RulePackInfo> info = get_rulepack_info(unreachable());
  ASSERT_FALSE(info.ok());
  EXPECT_THAT(info.error(), StartsWith("Не удалось записать active rulepack: "));
  // The blocked path has to go, or the last check of this test would find it and take it for a
  // written file.
  std::filesystem::remove_all(active_path());

  // A broken embedded default: nothing is downloaded or written.
  server_->route(std::string(kPackPath), {.body = pack_text("\"9\"")});
  RulePackSources broken = sources();
  broken.default_json = "{\"version\": null}";
  Result<RulePack> pack = load_rule_pack(broken);
  ASSERT_FALSE(pack.ok());
  EXPECT_EQ(pack.error(),
            "Не удалось прочитать встроенный velmora-geo.default.json: "
            "expected string or number at line 1 column 13");
  // The earlier calls used another port or no network, so an empty log shows that the load stopped
  // at the default even though a winning version "9" was on offer.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(active_path()));
}

TEST_F(RulePackStoreTest, DataFolderThatCannotBeMade) {
  const std::filesystem::path file = temp_.path() / "a-file";
  write_text(file, "x");
  // Overrides the fixture's setting until the end of the test. The value names a plain file, so no
  // data folder can be created beneath it.
  ScopedEnv blocked("LOCALAPPDATA", file.string());
  server_->route(std::string(kPackPath), {.body = pack_text("\"9\"")});
  Result<RulePack> pack = load_rule_pack(sources());
  ASSERT_FALSE(pack.ok());
  EXPECT_THAT(pack.error(), StartsWith("Не удалось создать app dir: "));
  // The folder is resolved before anything else, so its failure costs no download.
  EXPECT_TRUE(server_->requests().empty());
  // Both other entry points must pass the folder error on unchanged, with no prefix of their own.
  EXPECT_EQ(get_rulepack_info(sources()).error(), pack.error());
  EXPECT_EQ(write_active_rule_pack(RulePack{}).error(), pack.error());
}

#ifdef VELMORA_TEST_TLS
// The program's own address and time-out, over HTTPS to the loopback server.
TEST(RulePackStoreTlsTest, DownloadsFromTheServiceAddress) {
  ScopedTempDir temp;
  ScopedEnv data_env("LOCALAPPDATA", temp.path().string());
  const std::string host = "api.velmora.example";
  ASSERT_THAT(std::string(maker::RULE_PACK_URL), StartsWith("https://" + host + "/"));
  auto server = testing::HttpTestServer::start_tls({host});
  // "2027" beats "2026-06-22-ru-3" at the fourth character, so the name "tls" can only come from
  // this download.
  server->route(std::string(kPackPath), {.body = pack_text("\"2027\"", "tls")});
  testing::route_hosts_to(*server, {host});
  Result<RulePack> pack = load_rule_pack();
  // Cleared before the first assertion after the load, because a failed ASSERT returns at once and
  // would leave the routing in place for later tests.
  testing::clear_http_test_routing();
  ASSERT_TRUE(pack.ok()) << pack.error();
  EXPECT_EQ(pack->name, "tls");
  EXPECT_EQ(server->requests_to(kPackPath).size(), 1u);
}
#endif

}  // namespace
}  // namespace velmora
