#include "native/engine/yaml_escape.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(YamlEscape, BackslashesFirstThenQuotes) {
  EXPECT_EQ(yaml_escape(R"(a"b\c)"), R"(a\"b\\c)");
  EXPECT_EQ(yaml_escape("\\\""), R"(\\\")");
  EXPECT_EQ(yaml_escape("Нидерланды 1"), "Нидерланды 1");
}

TEST(YamlValue, PlainWhenYamlReadsTheSameText) {
  const char* plain[] = {
      "",  // the template's blank value
      "nl1.vel.test",
      "203.0.113.7",
      "2001:db8::1",
      "b831381d-6324-4d53-ad4f-8cda48b30811",
      "6ba85179e30d4fc2",
      "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw",
      "xtls-rprx-vision",
      "chrome",
      "abc123",
      "yesno",
  };
  for (const char* t : plain) EXPECT_EQ(yaml_value(t), t) << t;
}

TEST(YamlValue, QuotedWhenYamlWouldReadSomethingElse) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"0123", R"("0123")"},
      {"12345678", R"("12345678")"},
      {"1e5", R"("1e5")"},
      {"1.5", R"("1.5")"},
      {"0x1f", R"("0x1f")"},
      {"2026-12-17", R"("2026-12-17")"},
      {"true", R"("true")"},
      {"No", R"("No")"},
      {"null", R"("null")"},
      {"a: b", R"("a: b")"},
      {"a #b", R"("a #b")"},
      {"host:", R"("host:")"},
      {"-key", R"("-key")"},
      {"_key", R"("_key")"},
      {"*ref", R"("*ref")"},
      {"[x]", R"("[x]")"},
      {R"(u"v\w)", R"("u\"v\\w")"},
      {"имя", R"("имя")"},
  };
  for (const Case& c : cases) EXPECT_EQ(yaml_value(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace velmora
