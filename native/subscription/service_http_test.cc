#include "native/subscription/service_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "native/platform/files.h"
#include "native/platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using platform::HttpResponse;
using testing::ScopedEnv;
using testing::ScopedTempDir;

bool is_new_hwid(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[12] == '4' && std::string("89ab").find(id[16]) != std::string::npos;
}

TEST(Hwid, KeptWhenReadableAndNotBlank) {
  ScopedTempDir dir;
  ScopedEnv appdata("APPDATA", dir.path().string());
  const auto file = dir.path() / "Velmora" / "hwid.txt";
  ASSERT_TRUE(platform::make_directories(file.parent_path()).ok());
  ASSERT_TRUE(platform::write_file(file, "  abc \r\n").ok());
  EXPECT_EQ(load_or_create_hwid(), "abc");
  EXPECT_EQ(*platform::read_file(file).value(), "  abc \r\n");
}

TEST(Hwid, ReplacedWhenMissingBlankOrNotUtf8) {
  const std::vector<std::optional<std::string>> contents = {std::nullopt, "", " \n\r\n\t ", "\xff\xfe"};
  for (const auto& content : contents) {
    ScopedTempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    const auto file = dir.path() / "Velmora" / "hwid.txt";
    if (content) {
      ASSERT_TRUE(platform::make_directories(file.parent_path()).ok());
      ASSERT_TRUE(platform::write_file(file, *content).ok());
    }
    const std::string id = load_or_create_hwid();
    EXPECT_TRUE(is_new_hwid(id)) << id;
    EXPECT_EQ(*platform::read_file(file).value(), id);
    EXPECT_EQ(load_or_create_hwid(), id);
  }
}

// Requests on several threads at once, with no hwid.txt yet: one identifier
// for all of them, the one in the file.
TEST(Hwid, ThreadsAtOnceGetOneIdentifier) {
  for (int trial = 0; trial < 20; ++trial) {
    ScopedTempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    constexpr int kThreads = 4;
    std::atomic<int> ready{0};
    std::vector<std::string> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        ids[i] = load_or_create_hwid();
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(is_new_hwid(ids[0])) << ids[0];
    for (const std::string& id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(*platform::read_file(dir.path() / "Velmora" / "hwid.txt").value(), ids[0]);
  }
}

TEST(Hwid, TempFolderWithoutAppdata) {
  ScopedTempDir dir;
  ScopedEnv tmp(testing::TEMP_DIR_VARIABLE, dir.path().string());
  ScopedEnv appdata("APPDATA", std::nullopt);
  const std::string id = load_or_create_hwid();
  EXPECT_EQ(*platform::read_file(dir.path() / "Velmora" / "hwid.txt").value(), id);
}

TEST(Hwid, UnwritableFolderStillGivesAnIdentifier) {
  ScopedTempDir dir;
  ASSERT_TRUE(platform::write_file(dir.path() / "Velmora", "a file where the folder should be").ok());
  ScopedEnv appdata("APPDATA", dir.path().string());
  const std::string first = load_or_create_hwid();
  EXPECT_TRUE(is_new_hwid(first));
  EXPECT_NE(load_or_create_hwid(), first);
}

// A registry stand-in of our own for each case.
class DeviceHeadersTest : public ::testing::Test {
 protected:
  DeviceHeadersTest() : registry_("VELMORA_HOST_REGISTRY", (dir_.path() / "registry.json").string()) {}
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "writes machine-wide registry values: host stand-in only";
#endif
  }

  void set_machine_value(const std::string& key, const std::string& name, const platform::RegistryValue& v) {
    auto root = platform::RegistryKey::open_root(platform::RegistryRoot::kLocalMachine,
                                                 platform::RegistryView::kDefault,
                                                 platform::RegistryAccess::kReadWrite);
    ASSERT_TRUE(root.ok()) << root.error();
    auto k = root->create(key);
    ASSERT_TRUE(k.ok()) << k.error();
    ASSERT_TRUE(k->set_value(name, v).ok());
  }
  void set_bios(const std::string& name, const std::string& text) {
    set_machine_value("HARDWARE\\DESCRIPTION\\System\\BIOS", name, platform::registry_text_value(text));
  }

  ScopedTempDir dir_;
  ScopedEnv registry_;
};

TEST_F(DeviceHeadersTest, OsVersion) {
  EXPECT_EQ(read_os_version_header(), "Windows");
  const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  set_machine_value(key, "DisplayVersion", platform::registry_dword_value(7));
  EXPECT_EQ(read_os_version_header(), "Windows");
  set_machine_value(key, "DisplayVersion", platform::registry_text_value(""));
  EXPECT_EQ(read_os_version_header(), "Windows ");
  set_machine_value(key, "DisplayVersion", platform::registry_text_value(" 23H2 ", platform::reg_type::kExpandSz));
  EXPECT_EQ(read_os_version_header(), "Windows  23H2 ");
}

TEST_F(DeviceHeadersTest, DeviceModelFallbacks) {
  {
    ScopedEnv none("COMPUTERNAME", std::nullopt);
    EXPECT_EQ(read_device_model_header(), "Desktop");
  }
  {
    ScopedEnv name("COMPUTERNAME", "");
    EXPECT_EQ(read_device_model_header(), "Desktop/");
  }
  ScopedEnv name("COMPUTERNAME", " ПК-Офис ");
  EXPECT_EQ(read_device_model_header(), "Desktop/ ПК-Офис ");
  set_bios("BaseBoardProduct", "  ");
  EXPECT_EQ(read_device_model_header(), "Desktop/ ПК-Офис ");
  set_bios("SystemProductName", "  OptiPlex 7090 \t");
  EXPECT_EQ(read_device_model_header(), "Desktop/OptiPlex 7090");
  set_bios("BaseBoardProduct", " 0KT4VW ");
  EXPECT_EQ(read_device_model_header(), "Desktop/0KT4VW");
}

TEST_F(DeviceHeadersTest, FiveHeadersInOrder) {
  ScopedEnv appdata("APPDATA", dir_.path().string());
  ScopedEnv name("COMPUTERNAME", "HOST1");
  std::vector<platform::HttpHeader> headers{{"accept-language", "ru"}};
  add_device_headers(headers);
  ASSERT_EQ(headers.size(), 6u);
  EXPECT_EQ(headers[0].name, "accept-language");
  // Values from the real sources (under Wine the registry is Wine's own).
  const std::vector<std::pair<std::string, std::string>> want = {
      {"x-hwid", load_or_create_hwid()},
      {"x-device-os", "Windows"},
      {"x-ver-os", read_os_version_header()},
      {"x-device-model", read_device_model_header()},
      {"user-agent", "Velmora-VPN/0.1.8"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(headers[i + 1].name, want[i].first);
    EXPECT_EQ(headers[i + 1].value, want[i].second);
  }
}

TEST(ReadResponseText, Table) {
  struct Case {
    int status;
    Result<std::string> body;
    Result<std::string> want;
  };
  const std::vector<Case> cases = {
      {200, std::string("vless://x"), std::string("vless://x")},
      {204, std::string(), std::string()},
      {299, std::string(" padded \n"), std::string(" padded \n")},
      // Single-byte Cyrillic ("Привет" in windows-1251): each byte is replaced.
      {200, std::string("\xcf\xf0\xe8\xe2\xe5\xf2"), std::string("\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD")},
      {200, std::string("a\xe2\x82z"), std::string("a\uFFFDz")},
      {300, std::string("body not read"), Err("HTTP 300 Multiple Choices")},
      {404, std::string(), Err("HTTP 404 Not Found")},
      {199, std::string(), Err("HTTP 199 <unknown status code>")},
      {500, Err("connection reset"), Err("HTTP 500 Internal Server Error")},
      {200, Err("Operation timed out"), Err("Не удалось прочитать тело ответа: Operation timed out")},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.status = c.status;
    r.body = c.body;
    Result<std::string> got = read_response_text(r);
    ASSERT_EQ(got.ok(), c.want.ok()) << c.status;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(HttpStatusText, StandardAndUnknown) {
  EXPECT_EQ(http_status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(http_status_text(502), "502 Bad Gateway");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace velmora
