// The Windows start-at-login entry: a REG_SZ value under the current user's
// Run key holding the quoted executable path, nothing else.
#include <gtest/gtest.h>

#include "native/platform/autostart.h"
#include "native/platform/registry.h"

namespace velmora::platform {
namespace {

TEST(AutostartWindows, RunValueHoldsTheQuotedExecutable) {
  const AutostartEntry entry{"ru.velmora.vpn", "VelmoraAutostartTest", L"C:\\Program Files\\Velmora VPN\\Велмора.exe"};
  ASSERT_TRUE(autostart_enable(entry));
  Result<RegistryKey> root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault);
  ASSERT_TRUE(root.ok()) << root.error();
  Result<RegistryKey> run = root->open("Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  ASSERT_TRUE(run.ok()) << run.error();
  Result<std::optional<RegistryValue>> value = run->value("VelmoraAutostartTest");
  ASSERT_TRUE(value.ok() && value->has_value());
  EXPECT_EQ(**value, registry_text_value("\"C:\\Program Files\\Velmora VPN\\Велмора.exe\""));
  ASSERT_TRUE(autostart_disable(entry));
  EXPECT_FALSE(run->value("VelmoraAutostartTest")->has_value());
}

}  // namespace
}  // namespace velmora::platform
