/*
 * Checks the sing-box configuration in two ways: as text, against golden files and line counts,
 * and as a parsed tree, where single fields are read back after one profile field was changed.
 * Tests of fields start from the full profile, so a difference comes from that one change. The
 * last tests cover profile fields that must have no effect, texts that try to alter the structure,
 * and bytes that cannot be serialised.
 */
#include "native/engine/sing_box_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "native/common/json.h"
#include "tests/engines/config_matrix.h"
#include "tests/support/golden_file.h"

namespace velmora {
namespace {

using testing::full_profile;
using testing::minimal_profile;

Json rendered(const VlessProfile& p) {
  return testing::rendered_tree(render_sing_box_config, p);
}

// Relies on the proxy being written as the first outbound. The reference points into the argument,
// so a temporary tree may be used only within the same expression.
const Json& tunnel(const Json& config) { return config["outbounds"][0]; }

TEST(SingBoxConfig, MatchesGoldenFiles) {
  EXPECT_GOLDEN("sing-box/full.json", render_sing_box_config(full_profile()).value());
  EXPECT_GOLDEN("sing-box/minimal.json", render_sing_box_config(minimal_profile()).value());
}

TEST(SingBoxConfig, LineCountFollowsTheFlowOnly) {
  for (const auto& [name, profile] : testing::all_profiles()) {
    Result<std::string> text = render_sing_box_config(profile);
    ASSERT_TRUE(text.ok()) << name;
    // This profile has a flow that is set but blank. The key is then left out, so having a value
    // is not enough to expect the extra line.
    const bool flow = profile.flow && name != "blank-flow-ip-server";
    // Counts line breaks, and the text has none at its end: 107 breaks make 108 lines with a flow,
    // 106 make 107 without.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), flow ? 107 : 106) << name;
    EXPECT_TRUE(text->starts_with("{\n  \"dns\": {\n")) << name;
    EXPECT_TRUE(text->ends_with("\n  }\n}")) << name;
  }
}

// One change to a profile, the place to look at afterwards and the value expected there. A null
// expected value stands for a key that is not written.
struct FieldCase {
  const char* what;
  std::function<void(VlessProfile&)> change;
  std::function<Json(const Json&)> at;
  Json expected;
};

TEST(SingBoxConfig, ProfileFieldsAndTheirDefaults) {
  // Reads with a null default because the flow key may be missing, whereas the other fields are
  // present in every case and can be indexed directly.
  auto flow = [](const Json& c) { return tunnel(c).value("flow", Json()); };
  // Returns a reader for the given key, so the table below can name a field instead of repeating
  // the path to it.
  auto tls = [](const char* key) { return [key](const Json& c) { return tunnel(c)["tls"][key]; }; };
  auto reality = [](const char* key) {
    return [key](const Json& c) { return tunnel(c)["tls"]["reality"][key]; };
  };
  // Absent and empty are separate cases: without an sni the server name nl1.vel.test is used,
  // while an empty sni stays empty. Setting security to "none" still leaves Reality enabled, as
  // that field is not read.
  const FieldCase cases[] = {
      {"flow absent", [](VlessProfile& p) { p.flow.reset(); }, flow, nullptr},
      {"flow empty", [](VlessProfile& p) { p.flow = ""; }, flow, nullptr},
      {"flow blanks", [](VlessProfile& p) { p.flow = " \t "; }, flow, nullptr},
      {"flow padded", [](VlessProfile& p) { p.flow = " xtls-rprx-vision "; }, flow,
       " xtls-rprx-vision "},
      {"sni absent", [](VlessProfile& p) { p.sni.reset(); }, tls("server_name"), "nl1.vel.test"},
      {"sni empty", [](VlessProfile& p) { p.sni = ""; }, tls("server_name"), ""},
      {"fingerprint absent", [](VlessProfile& p) { p.fingerprint.reset(); },
       [](const Json& c) { return tunnel(c)["tls"]["utls"]["fingerprint"]; }, "chrome"},
      {"fingerprint empty", [](VlessProfile& p) { p.fingerprint = ""; },
       [](const Json& c) { return tunnel(c)["tls"]["utls"]["fingerprint"]; }, ""},
      {"public key absent", [](VlessProfile& p) { p.publicKey.reset(); }, reality("public_key"),
       ""},
      {"short id absent", [](VlessProfile& p) { p.shortId.reset(); }, reality("short_id"), ""},
      {"security ignored", [](VlessProfile& p) { p.security = "none"; }, reality("enabled"), true},
      {"port is a number", [](VlessProfile& p) { p.serverPort = 443; },
       [](const Json& c) { return tunnel(c)["server_port"]; }, 443},
  };
  for (const FieldCase& c : cases) {
    // A fresh profile for each case, so changes do not add up.
    VlessProfile p = full_profile();
    c.change(p);
    EXPECT_EQ(c.at(rendered(p)), c.expected) << c.what;
  }
}

TEST(SingBoxConfig, IdNameFlagAndPingAreNotWritten) {
  VlessProfile other = full_profile();
  other.id = "x";
  other.name = "y";
  other.flag = "DE";
  other.ping = "—";
  // Compares the whole text, so a trace of these four fields anywhere in the output would fail.
  EXPECT_EQ(render_sing_box_config(other).value(), render_sing_box_config(full_profile()).value());
}

TEST(SingBoxConfig, HostileTextsStayValuesInTheirPlace) {
  testing::expect_hostile_texts_keep_the_shape(render_sing_box_config);
  // Picked by position, so the order of the hostile profiles matters here.
  const VlessProfile p = testing::hostile_profiles()[1].profile;  // the server
  EXPECT_EQ(tunnel(rendered(p))["server"], p.server);
}

TEST(SingBoxConfig, TextThatIsNotUtf8FailsToSerialise) {
  VlessProfile p = full_profile();
  // The byte 0xC0 cannot occur in valid UTF-8, so the failure comes from the serialiser and not
  // from a check of the profile. Only the message's fixed start is compared, as the rest is the
  // serialiser's own text.
  p.server = "\xc0";
  Result<std::string> text = render_sing_box_config(p);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().starts_with("Не удалось сериализовать sing-box config: "))
      << text.error();
}

}  // namespace
}  // namespace velmora
