#include "native/platform/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/platform/os_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

constexpr char kVar[] = "VELMORA_ENVIRONMENT_TEST";

TEST(EnvVar, SetEmptyAndUnset) {
  {
    ScopedEnv env(kVar, "значение");
    EXPECT_EQ(env_var(kVar), "значение");
    EXPECT_EQ(env_path(kVar), std::filesystem::path(u8"значение"));
  }
  {
    ScopedEnv env(kVar, "");
    EXPECT_EQ(env_var(kVar), "");
  }
  ScopedEnv env(kVar, std::nullopt);
  EXPECT_EQ(env_var(kVar), std::nullopt);
  EXPECT_EQ(env_path(kVar), std::nullopt);
}

TEST(EnvVar, ScopedEnvPutsTheEarlierValueBack) {
  ScopedEnv outer(kVar, "outer");
  { ScopedEnv inner(kVar, std::nullopt); }
  EXPECT_EQ(env_var(kVar), "outer");
}

TEST(OsErrorText, HasTheMessageAndTheCode) {
  EXPECT_THAT(os_error_text(2), MatchesRegex(".+ \\(os error 2\\)"));
#ifndef _WIN32
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
#endif
}

TEST(UserDataDir, LocalAppDataIsTakenUnchanged) {
  ScopedTempDir dir;
  ScopedEnv local("LOCALAPPDATA", dir.path().string() + "/sub");
  EXPECT_EQ(user_data_dir(), std::filesystem::path(dir.path().string() + "/sub") / "VelmoraVPN");
}

TEST(UserDataDir, WithoutLocalAppData) {
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(user_data_dir(), temp_dir() / "VelmoraVPN");
#else
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/data/home/VelmoraVPN"));
  }
  ScopedEnv home("HOME", "/home/user");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative");  // not absolute: ignored
    EXPECT_EQ(user_data_dir(), std::filesystem::path("/home/user/.local/share/VelmoraVPN"));
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(user_data_dir(), std::filesystem::path("/home/user/.local/share/VelmoraVPN"));
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv tmp("TMPDIR", "/var/tmp-test");
  EXPECT_EQ(user_data_dir(), std::filesystem::path("/var/tmp-test/VelmoraVPN"));
#endif
}

TEST(AppDataDir, IsMadeInThePlatformFallback) {
  ScopedTempDir dir;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv tmp(testing::TEMP_DIR_VARIABLE, dir.path().string());
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  Result<std::filesystem::path> made = app_data_dir();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, temp_dir() / "VelmoraVPN");
  EXPECT_TRUE(std::filesystem::is_directory(*made));
}

TEST(Process, ExecutableWorkingFolderAndArguments) {
  Result<std::filesystem::path> exe = current_exe();
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_THAT(exe->filename().string(), HasSubstr("velmora_platform_tests"));

  Result<std::filesystem::path> dir = current_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, std::filesystem::current_path());

  const std::vector<std::string> args = command_line_args();
  ASSERT_FALSE(args.empty());
  EXPECT_THAT(args[0], HasSubstr("velmora_platform_tests"));
  EXPECT_EQ(command_line_args(), args);
}

TEST(TempDir, IsAnExistingFolder) {
  EXPECT_TRUE(std::filesystem::is_directory(temp_dir())) << temp_dir();
}

}  // namespace
}  // namespace velmora::platform
