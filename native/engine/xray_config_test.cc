/*
 * Checks the rendered xray configuration at three levels: the whole text against golden files, the
 * shape that every profile of the matrix must share, and single values looked up in the tree. The
 * field table changes one profile field per case and compares one place in the result. The
 * remaining tests cover refusal, escaping and text that cannot be serialised.
 */
#include "native/engine/xray_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "native/common/json.h"
#include "tests/engines/config_matrix.h"
#include "tests/support/golden_file.h"

namespace velmora {
namespace {

using testing::full_profile;
using testing::minimal_profile;

Json rendered(const VlessProfile& p) {
  return testing::rendered_tree(render_xray_config, p);
}

// Returns a reference into config, so the tree must outlive its use.
const Json& tunnel_user(const Json& config) {
  return config["outbounds"][0]["settings"]["vnext"][0]["users"][0];
}
const Json& reality(const Json& config) {
  return config["outbounds"][0]["streamSettings"]["realitySettings"];
}

TEST(XrayConfig, MatchesGoldenFiles) {
  EXPECT_GOLDEN("xray/full.json", render_xray_config(full_profile()).value());
  EXPECT_GOLDEN("xray/minimal.json", render_xray_config(minimal_profile()).value());
}

TEST(XrayConfig, EveryProfileGives147LinesWithoutFinalLineEnd) {
  for (const auto& [name, profile] : testing::all_profiles()) {
    Result<std::string> text = render_xray_config(profile);
    ASSERT_TRUE(text.ok()) << name;
    // 147 lines hold 146 line ends because the last line has none.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 146) << name;
    EXPECT_TRUE(text->starts_with("{\n  \"dns\": {\n")) << name;
    EXPECT_TRUE(text->ends_with("\n  }\n}")) << name;
  }
}

// One row: change edits a full profile, at picks the place in the tree to compare with expected,
// and what names the row when it fails.
struct FieldCase {
  const char* what;
  std::function<void(VlessProfile&)> change;
  std::function<const Json&(const Json&)> at;
  Json expected;
};

TEST(XrayConfig, ProfileFieldsAndTheirDefaults) {
  // The return type is spelled out because a lambda would otherwise return a copy, and the
  // reference that std::function hands on would dangle.
  auto flow = [](const Json& c) -> const Json& { return tunnel_user(c)["flow"]; };
  auto field = [](const char* key) {
    return [key](const Json& c) -> const Json& { return reality(c)[key]; };
  };
  // Absent and empty differ by field: an absent sni gives the server's address, an empty one stays
  // empty. For flow, blanks count as absent, even the wide space U+3000, but padding around a real
  // value is kept.
  const FieldCase cases[] = {
      {"flow absent", [](VlessProfile& p) { p.flow.reset(); }, flow, "xtls-rprx-vision"},
      {"flow empty", [](VlessProfile& p) { p.flow = ""; }, flow, "xtls-rprx-vision"},
      {"flow blanks", [](VlessProfile& p) { p.flow = " \t\u3000 "; }, flow, "xtls-rprx-vision"},
      {"flow padded", [](VlessProfile& p) { p.flow = " xtls-rprx-vision "; }, flow,
       " xtls-rprx-vision "},
      {"flow other", [](VlessProfile& p) { p.flow = "none"; }, flow, "none"},
      {"sni absent", [](VlessProfile& p) { p.sni.reset(); }, field("serverName"), "nl1.vel.test"},
      {"sni empty", [](VlessProfile& p) { p.sni = ""; }, field("serverName"), ""},
      {"fingerprint absent", [](VlessProfile& p) { p.fingerprint.reset(); },
       field("fingerprint"), "chrome"},
      {"fingerprint empty", [](VlessProfile& p) { p.fingerprint = ""; }, field("fingerprint"),
       ""},
      {"short id absent", [](VlessProfile& p) { p.shortId.reset(); }, field("shortId"), ""},
      {"public key empty", [](VlessProfile& p) { p.publicKey = ""; }, field("publicKey"), ""},
      {"security ignored", [](VlessProfile& p) { p.security = "none"; },
       [](const Json& c) -> const Json& { return c["outbounds"][0]["streamSettings"]["security"]; },
       "reality"},
      {"port is a number", [](VlessProfile& p) { p.serverPort = 8443; },
       [](const Json& c) -> const Json& {
         return c["outbounds"][0]["settings"]["vnext"][0]["port"];
       },
       8443},
  };
  for (const FieldCase& c : cases) {
    // A fresh profile for each row, so that changes do not add up.
    VlessProfile p = full_profile();
    c.change(p);
    // The tree is a temporary that lives until the comparison ends; keeping the reference for a
    // later statement would leave it dangling.
    EXPECT_EQ(c.at(rendered(p)), c.expected) << c.what;
  }
}

TEST(XrayConfig, RefusesAProfileWithoutPublicKey) {
  VlessProfile p = full_profile();
  // Absent, not empty: the table above shows that an empty key is rendered.
  p.publicKey.reset();
  Result<std::string> text = render_xray_config(p);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "В VLESS Reality URL отсутствует pbk");
}

TEST(XrayConfig, HostileTextsStayValuesInTheirPlace) {
  testing::expect_hostile_texts_keep_the_shape(render_xray_config);
  // Relies on the order of hostile_profiles: index 2 must remain the one with the hostile uuid.
  const VlessProfile p = testing::hostile_profiles()[2].profile;  // the uuid
  EXPECT_EQ(tunnel_user(rendered(p))["id"], p.uuid);
  const std::string text = render_xray_config(p).value();
  EXPECT_NE(text.find(R"("id": "uuid\"q\\b'\nkey: injected\r\t\u0001)" "\x7f}{],[# Ж\""),
            std::string::npos);
}

TEST(XrayConfig, WritesTheRegularExpressionsWithDoubledBackslashes) {
  const std::string text = render_xray_config(full_profile()).value();
  // The raw literal shows the file's own characters: each single backslash of the pattern is
  // written as two. The comma at the end means that another domain must follow this one.
  EXPECT_NE(text.find(R"("regexp:(^|\\.).*\\.xn--p1ai$",)"), std::string::npos);
}

TEST(XrayConfig, TextThatIsNotUtf8FailsToSerialise) {
  VlessProfile p = full_profile();
  // The byte 0xff never occurs in UTF-8.
  p.uuid = "\xff";
  Result<std::string> text = render_xray_config(p);
  ASSERT_FALSE(text.ok());
  // Only the prefix is compared, since the rest is the serialiser's own wording.
  EXPECT_TRUE(text.error().starts_with("Не удалось сериализовать Xray config: ")) << text.error();
}

}  // namespace
}  // namespace velmora
