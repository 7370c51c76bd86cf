#include "native/platform/autostart.h"

#include <gtest/gtest.h>

#include "native/platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::platform {
namespace {

using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

TEST(Autostart, EnableQueryDisable) {
  ScopedTempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  const AutostartEntry entry{"ru.velmora.vpn.autostart-test", "VelmoraAutostartTest",
                             dir.path() / "Velmora App" / "velmora"};
  ASSERT_TRUE(autostart_disable(entry));
  EXPECT_FALSE(autostart_is_enabled(entry).value());
  ASSERT_TRUE(autostart_enable(entry));
  ASSERT_TRUE(autostart_enable(entry));
  EXPECT_TRUE(autostart_is_enabled(entry).value());
  ASSERT_TRUE(autostart_disable(entry));
  EXPECT_FALSE(autostart_is_enabled(entry).value());
  ASSERT_TRUE(autostart_disable(entry));
}

#ifndef _WIN32
TEST(Autostart, HostEntryStartsTheExecutableAlone) {
  ScopedTempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  const std::pair<std::string, std::string> rows[] = {
      {"/opt/velmora/velmora", R"(Exec="/opt/velmora/velmora")"},
      {"/opt/a b/100%/v", R"(Exec="/opt/a b/100%%/v")"},
      {R"(/opt/q"$`\/v)", R"(Exec="/opt/q\\"\\$\\`\\\\/v")"},
  };
  for (const auto& [exe, exec_line] : rows) {
    const AutostartEntry entry{"ru.velmora.vpn", "Velmora", exe};
    ASSERT_TRUE(autostart_enable(entry));
    auto text = read_file(dir.path() / "autostart" / "ru.velmora.vpn.desktop");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Velmora\n" +
                          exec_line + "\nStartupNotify=false\nTerminal=false\n");
  }
  EXPECT_FALSE(autostart_enable({"ru.velmora.vpn", "Velmora", "/opt/a\nX-Evil=1"}));
}
#endif

}  // namespace
}  // namespace velmora::platform
