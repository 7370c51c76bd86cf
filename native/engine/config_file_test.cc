/*
 * Runs the engine configuration writers against a temporary data folder and checks the returned
 * path, the file's text and the error when rendering, the folder or the write fails. kWriters
 * pairs each engine with its file name, error prefix and render function, so a test can write
 * through the engine table and compare the file with a direct rendering of the same profile. The
 * fixture redirects LOCALAPPDATA for each test, and the failure tests put a file or folder in the
 * way before they write.
 */
#include "native/engine/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "native/engine/engines.h"
#include "native/engine/mihomo_config.h"
#include "native/engine/sing_box_config.h"
#include "native/engine/xray_config.h"
#include "native/platform/files.h"
#include "native/subscription/direct_rules.h"
#include "native/subscription/rule_pack.h"
#include "tests/engines/config_matrix.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using testing::full_profile;

// What a start hands to each engine's writer: a rule pack with a direct rule,
// TUN mode and a routed program, which only mihomo's file shows.
const RulePack kPack = deserialize_rule_pack(R"({"direct":["domain:example.com"]})").value();
// Built from kPack during start-up, so it has to stay below it: objects in one source file are
// initialised in the order written.
const CompiledDirectRules kDirectRules = compile_direct_rules(kPack);
const std::vector<AppRouteItem> kRoutes{{"a.exe", "vpn"}};

// Each engine's writer as the start calls it, through its row of the table.
struct Writer {
  EngineId engine;
  const char* file_name;
  // Ends in ": " because the system's text is joined directly after it.
  const char* write_error;
  // Gives the expected text without writing. Mihomo's renderer takes more than the profile, so its
  // row wraps it in a lambda.
  std::function<Result<std::string>(const VlessProfile&)> render;

  Result<std::filesystem::path> write(const VlessProfile& p) const {
    // The field `engine` hides the function of that name, hence the qualified call. The values
    // after the profile must match those in mihomo's lambda, or file and rendering would differ.
    return velmora::engine(engine).write_config({p, kPack, kDirectRules, true, kRoutes});
  }
};

const Writer kWriters[] = {
    {EngineId::kXray, "active-xray.json", "Не удалось записать Xray config: ", render_xray_config},
    {EngineId::kSingBox, "active-sing-box.json", "Не удалось записать sing-box config: ",
     render_sing_box_config},
    {EngineId::kMihomo, "active-mihomo.yaml", "Не удалось записать Mihomo config: ",
     [](const VlessProfile& p) { return render_mihomo_config(p, kPack, kDirectRules, true, kRoutes); }},
};

class ConfigFileTest : public ::testing::Test {
 protected:
  // Declared before env_, whose initialiser reads its path; members are destroyed in reverse, so
  // the variable's guard goes first.
  testing::ScopedTempDir local_;
  testing::ScopedEnv env_{"LOCALAPPDATA", local_.path().string()};
  // Spelled out rather than taken from platform::app_data_dir, so a changed folder name fails the
  // path check.
  std::filesystem::path data_dir() const { return local_.path() / "VelmoraVPN"; }
};

std::string file_text(const std::filesystem::path& path) {
  // An empty optional becomes a marker that differs from an empty file's "".
  return platform::read_file(path).value().value_or("<missing>");
}

TEST_F(ConfigFileTest, WritesTheRenderedTextIntoTheDataFolder) {
  for (const Writer& w : kWriters) {
    Result<std::filesystem::path> path = w.write(full_profile());
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, data_dir() / w.file_name);
    EXPECT_EQ(file_text(*path), w.render(full_profile()).value());
    ASSERT_TRUE(w.write(testing::minimal_profile()).ok());
    // The second write goes over the first, so any remainder of the full profile's text would show
    // here.
    EXPECT_EQ(file_text(*path), w.render(testing::minimal_profile()).value()) << "replaced whole";
  }
}

TEST_F(ConfigFileTest, RefusedProfilesLeaveTheEarlierFile) {
  ASSERT_TRUE(platform::make_directories(data_dir()).ok());
  VlessProfile no_key = full_profile();
  no_key.publicKey.reset();
  VlessProfile line_break = full_profile();
  // Written raw into YAML, the line break would begin a new line holding a key of its own, `mode`.
  // The renderer refuses the field instead.
  line_break.shortId = "1\nmode: global";
  struct Case {
    const char* file_name;
    std::function<Result<std::filesystem::path>()> write;
    const char* error;
  } cases[] = {
      {"active-xray.json", [&] { return write_xray_config(no_key); },
       "В VLESS Reality URL отсутствует pbk"},
      {"active-mihomo.yaml", [&] { return write_mihomo_config(line_break, {}, {}, false, {}); },
       "Недопустимый управляющий символ в поле shortId профиля сервера"},
  };
  for (const Case& c : cases) {
    // Rendering fails before write_file is reached, so this text must survive, and the error
    // carries no write prefix.
    ASSERT_TRUE(platform::write_file(data_dir() / c.file_name, "earlier").ok());
    Result<std::filesystem::path> path = c.write();
    ASSERT_FALSE(path.ok()) << c.file_name;
    EXPECT_EQ(path.error(), c.error);
    EXPECT_EQ(file_text(data_dir() / c.file_name), "earlier");
  }
}

TEST_F(ConfigFileTest, AFolderInTheFilesPlaceFailsTheWrite) {
  for (const Writer& w : kWriters) {
    // The writer renames a temporary file over the target, which cannot succeed while a non-empty
    // folder stands there.
    ASSERT_TRUE(platform::make_directories(data_dir() / w.file_name / "inside").ok());
    Result<std::filesystem::path> path = w.write(full_profile());
    ASSERT_FALSE(path.ok()) << w.file_name;
    EXPECT_TRUE(path.error().starts_with(w.write_error)) << path.error();
    EXPECT_TRUE(path.error().ends_with(")")) << "the system's text: " << path.error();
  }
}

TEST_F(ConfigFileTest, AnUnusableDataFolderFailsBeforeRendering) {
  // With a plain file under the folder's name, the data folder cannot be created.
  ASSERT_TRUE(platform::write_file(local_.path() / "VelmoraVPN", "a file, not a folder").ok());
  for (const Writer& w : kWriters) {
    bool rendered = false;
    // Calls the shared function directly with a render that records being run; the flag must stay
    // false because the folder's error is returned first.
    Result<std::filesystem::path> path =
        write_config_file(w.file_name, w.write_error, [&rendered]() -> Result<std::string> {
          rendered = true;
          return std::string("x");
        });
    ASSERT_FALSE(path.ok());
    EXPECT_TRUE(path.error().starts_with("Не удалось создать app dir: ")) << path.error();
    EXPECT_FALSE(rendered);
    EXPECT_TRUE(w.write(full_profile()).error().starts_with("Не удалось создать app dir: "));
  }
}

}  // namespace
}  // namespace velmora
