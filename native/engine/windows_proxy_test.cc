/*
 * Checks the proxy switches by their effect: the code under test writes through reg.exe, and the
 * fixture reads the values back with RegistryKey. Outside Windows both meet in a registry file
 * inside the test's own temporary folder, named by VELMORA_HOST_REGISTRY. The failure tests
 * compare the whole error text, exit code included.
 */
#include "native/engine/windows_proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native/platform/files.h"
#include "native/platform/registry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using platform::RegistryKey;

constexpr std::string_view kKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Reads and writes the Internet Settings key directly, as another program
// would see it. On the host the registry is a stand-in file of this test.
class WindowsProxyTest : public ::testing::Test {
 protected:
  RegistryKey key() {
    auto root = RegistryKey::open_root(platform::RegistryRoot::kCurrentUser,
                                       platform::RegistryView::kDefault,
                                       platform::RegistryAccess::kReadWrite);
    EXPECT_TRUE(root.ok()) << root.error();
    auto k = root->create(kKeyPath);
    EXPECT_TRUE(k.ok()) << k.error();
    return std::move(*k);
  }
  std::optional<platform::RegistryValue> value(std::string_view name) {
    auto v = key().value(name);
    // ASSERT cannot be used in a function that returns a value, so a failed read is reported here
    // and then looks like a missing value to the caller.
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() ? *v : std::nullopt;
  }
  std::optional<std::uint32_t> proxy_enable() {
    auto v = value("ProxyEnable");
    return v ? platform::registry_dword(*v) : std::nullopt;
  }
  std::optional<std::string> proxy_server() {
    auto v = value("ProxyServer");
    return v ? platform::registry_text(*v) : std::nullopt;
  }

  // Must stay above registry_, whose initialiser uses its path. Members are destroyed in reverse
  // order, so the folder also outlives the variable that points into it.
  testing::ScopedTempDir dir_;
  testing::ScopedEnv registry_{"VELMORA_HOST_REGISTRY", (dir_.path() / "registry.json").string()};
};

TEST_F(WindowsProxyTest, OnThenOffKeepsTheBypassList) {
  // Neither switch may touch ProxyOverride, so it is set before them and read back at the end.
  ASSERT_TRUE(key().set_value("ProxyOverride", platform::registry_text_value("<local>")).ok());
  ASSERT_TRUE(set_windows_proxy(2081).ok());
  EXPECT_EQ(proxy_enable(), 1u);
  EXPECT_EQ(proxy_server(), "127.0.0.1:2081");

  ASSERT_TRUE(reset_windows_proxy().ok());
  // Off leaves ProxyEnable in place as 0, while ProxyServer is gone altogether.
  EXPECT_EQ(proxy_enable(), 0u);
  EXPECT_EQ(proxy_server(), std::nullopt);
  // Off again with no ProxyServer value left is no error.
  ASSERT_TRUE(reset_windows_proxy().ok());
  EXPECT_EQ(proxy_enable(), 0u);
  auto bypass = value("ProxyOverride");
  ASSERT_TRUE(bypass.has_value());
  EXPECT_EQ(platform::registry_text(*bypass), "<local>");
}

TEST_F(WindowsProxyTest, ANonZeroExitCodeIsTheError) {
  // Deleting a value that does not exist makes reg.exe exit with 1. This is the same failure that
  // reset_windows_proxy ignores for ProxyServer.
  Status s = run_reg_command({"delete", std::string(INTERNET_SETTINGS_KEY), "/v",
                              "VelmoraNoSuchValue", "/f"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "reg.exe завершился с кодом exit code: 1");
}

TEST_F(WindowsProxyTest, AFailedFirstStepStopsTheReset) {
#ifdef _WIN32
  GTEST_SKIP() << "host only: the real reg.exe cannot be made to fail its add here";
#else
  ASSERT_TRUE(set_windows_proxy(7890).ok());
  // The stand-in cannot use a registry file that is a folder: reg.exe fails.
  testing::ScopedEnv broken("VELMORA_HOST_REGISTRY", dir_.path().string());
  Status s = reset_windows_proxy();
  ASSERT_FALSE(s.ok());
  // The reset drops the result of its delete, so an error that reaches the caller comes from the
  // ProxyEnable step.
  EXPECT_EQ(s.error(), "reg.exe завершился с кодом exit code: 1");
#endif
}

}  // namespace
}  // namespace velmora
