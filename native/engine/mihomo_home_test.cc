/*
 * Runs the home folder lookup and the database copy against real files in a temporary folder, with
 * the environment variables they depend on replaced for each test. The fixture lays out a user
 * home and an install folder side by side; each test then adds the shipped file, an existing
 * database or an obstacle, and checks both the returned path and what is on disk.
 */
#include "native/engine/mihomo_home.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScopedTempDir;

#ifdef _WIN32
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

// Gives "(none)" for a missing file and for a failed read alike, so a comparison fails with a
// readable value instead of unwrapping an empty result.
std::string read(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes.ok() && *bytes ? **bytes : "(none)";
}

// The order of the members matters: the paths are built from dir_, and user_ takes its value from
// home_. Destruction runs the other way, so the environment objects go before the temporary
// folder.
class MihomoHomeTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  fs::path home_ = dir_.path() / "user";
  fs::path engine_ = dir_.path() / "install" / "mihomo.exe";
  fs::path shipped_ = dir_.path() / "install" / std::string(MIHOMO_COUNTRY_DB_FILE);
  ScopedEnv user_{kHomeVariable, home_.string()};
  // Held without a value, like clash_ below, so that settings of the machine running the tests
  // cannot redirect the lookup.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv clash_{"CLASH_HOME_DIR", std::nullopt};

  void SetUp() override {
    ASSERT_TRUE(platform::make_directories(home_).ok());
    // Only the folder is made. Each test decides whether a database is shipped, and engine_ needs
    // no file behind it because just its parent folder is used.
    ASSERT_TRUE(platform::make_directories(shipped_.parent_path()).ok());
  }
};

// The folder mihomo itself takes, by the environment it inherits.
TEST_F(MihomoHomeTest, FoundAsMihomoFindsIt) {
  // Taken from the same call the code under test uses, so the relative case compares equal paths.
  const fs::path cwd = *platform::current_dir();
  struct Case {
    const char* name;
    std::optional<std::string> clash;
    std::optional<std::string> xdg;
    bool config_folder_exists;
    fs::path want;
  };
  const Case cases[] = {
      {"the user's home", std::nullopt, std::nullopt, false, home_ / ".config" / "mihomo"},
      {"an existing folder wins over XDG", std::nullopt, (dir_.path() / "xdg").string(), true,
       home_ / ".config" / "mihomo"},
      {"XDG when the folder is missing", std::nullopt, (dir_.path() / "xdg").string(), false,
       dir_.path() / "xdg" / "mihomo"},
      {"CLASH_HOME_DIR first", (dir_.path() / "clash").string(), (dir_.path() / "xdg").string(), true,
       dir_.path() / "clash"},
      {"CLASH_HOME_DIR relative to the working folder", "rel", std::nullopt, false, cwd / "rel"},
      {"an empty CLASH_HOME_DIR counts as unset", "", std::nullopt, false, home_ / ".config" / "mihomo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have made this folder, and whether it exists decides if XDG_CONFIG_HOME
    // is looked at.
    fs::remove_all(home_ / ".config");
    if (c.config_folder_exists) {
      ASSERT_TRUE(platform::make_directories(home_ / ".config" / "mihomo").ok());
    }
    // These override the fixture's values for one round of the loop and end with it.
    ScopedEnv clash("CLASH_HOME_DIR", c.clash);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    Result<fs::path> dir = mihomo_home_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, c.want);
  }
}

// A home that holds one of these keeps it, and nothing is copied.
TEST_F(MihomoHomeTest, ADatabaseAlreadyThereStays) {
  ASSERT_TRUE(platform::write_file(shipped_, "shipped").ok());
  const fs::path home = home_ / ".config" / "mihomo";
  for (const char* name : {"geoip.metadb", "GeoIP.metadb", "Country.mmdb", "COUNTRY.MMDB", "geoip.db"}) {
    SCOPED_TRACE(name);
    // Clears the previous name's file; otherwise that one could satisfy the check in place of the
    // name being tested.
    fs::remove_all(home);
    ASSERT_TRUE(platform::make_directories(home).ok());
    ASSERT_TRUE(platform::write_file(home / name, "mihomo's own").ok());
    EXPECT_TRUE(has_mihomo_country_db(home));
    Result<std::optional<fs::path>> provided = provide_mihomo_country_db(engine_, home);
    ASSERT_TRUE(provided.ok()) << provided.error();
    EXPECT_FALSE(provided->has_value());
    // The two files have different contents, so an overwritten database would show here even if
    // the returned value were right.
    EXPECT_EQ(read(home / name), "mihomo's own");
  }
}

// A home without one of those gets the shipped database as geoip.metadb.
TEST_F(MihomoHomeTest, AHomeWithoutADatabaseGetsTheShippedOne) {
  ASSERT_TRUE(platform::write_file(shipped_, "shipped").ok());
  const fs::path home = home_ / ".config" / "mihomo";
  // Puts the home folder into the state to test. An ASSERT inside a prepare function leaves only
  // that function, and the loop carries on.
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& home);
  };
  const Case cases[] = {
      {"no folder at all", [](const fs::path&) {}},
      {"an empty folder", [](const fs::path& h) { ASSERT_TRUE(platform::make_directories(h).ok()); }},
      {"other files",
       [](const fs::path& h) {
         ASSERT_TRUE(platform::make_directories(h).ok());
         ASSERT_TRUE(platform::write_file(h / "GeoIP.dat", "x").ok());
         ASSERT_TRUE(platform::write_file(h / "Country.mmdb.old", "x").ok());
         ASSERT_TRUE(platform::write_file(h / "config.yaml", "x").ok());
       }},
      {"a folder named like a database",
       [](const fs::path& h) { ASSERT_TRUE(platform::make_directories(h / "Country.mmdb").ok()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    c.prepare(home);
    // Confirms the starting point: similar names such as Country.mmdb.old, and a folder called
    // Country.mmdb, do not count as a database.
    EXPECT_FALSE(has_mihomo_country_db(home));
    Result<std::optional<fs::path>> provided = provide_mihomo_country_db(engine_, home);
    ASSERT_TRUE(provided.ok()) << provided.error();
    ASSERT_TRUE(provided->has_value());
    EXPECT_EQ(**provided, home / "geoip.metadb");
    EXPECT_EQ(read(home / "geoip.metadb"), "shipped");
    // The copy is itself recognised, so a second call would find it and write nothing.
    EXPECT_TRUE(has_mihomo_country_db(home));
  }
}

TEST_F(MihomoHomeTest, NothingShippedLeavesTheHomeAlone) {
  const fs::path home = home_ / ".config" / "mihomo";
  Result<std::optional<fs::path>> provided = provide_mihomo_country_db(engine_, home);
  ASSERT_TRUE(provided.ok()) << provided.error();
  EXPECT_FALSE(provided->has_value());
  // The home folder must not even be created, which holds because the shipped file is looked for
  // before any folder is made.
  EXPECT_FALSE(fs::exists(home));
}

TEST_F(MihomoHomeTest, FailuresSayWhatAndWhere) {
  // A folder in the shipped file's place cannot be read.
  ASSERT_TRUE(platform::make_directories(shipped_).ok());
  // The home given here holds no database, as otherwise the call would return before it tried to
  // read the shipped one.
  Result<std::optional<fs::path>> unreadable = provide_mihomo_country_db(engine_, home_ / "h");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().starts_with("Не удалось прочитать базу стран ")) << unreadable.error();
  // Frees the path, so that a regular file can take the folder's place below.
  fs::remove_all(shipped_);

  // A file in the home folder's place cannot take the database.
  ASSERT_TRUE(platform::write_file(shipped_, "shipped").ok());
  ASSERT_TRUE(platform::write_file(home_ / "file", "x").ok());
  // A plain file holds no database and the shipped one is readable, so the failure can only come
  // from making the folder or writing into it. Just the start of the message is compared; the rest
  // depends on the path and the system.
  Result<std::optional<fs::path>> unwritable = provide_mihomo_country_db(engine_, home_ / "file");
  ASSERT_FALSE(unwritable.ok());
  EXPECT_TRUE(unwritable.error().starts_with("Не удалось положить базу стран в ")) << unwritable.error();
}

}  // namespace
}  // namespace velmora
