#include "native/engine/yaml_escape.h"

#include <gtest/gtest.h>

#include <string>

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


TEST(YamlRuleValues, Accepted) {
  for (const char* d : {"a", "ok.example", " Example.COM ", "under_score.example", "xn--p1ai",
                        "пример.рф", ".lead.dot", "1.2.3.4"}) {
    EXPECT_TRUE(is_plain_domain(d)) << d;
  }
  for (const char* c : {"10.0.0.0/8", "0.0.0.0/0", "255.255.255.255/32", " 192.0.2.0/24 ",
                        "::/0", "::1/128", "2001:DB8::/32", "::ffff:192.0.2.1/128"}) {
    EXPECT_TRUE(is_cidr(c)) << c;
  }
  for (const char* n : {"chrome.exe", "my app.exe", "éditeur.exe", "a'b.exe", "x[1].exe"}) {
    EXPECT_TRUE(is_plain_process_name(n)) << n;
  }
}

TEST(YamlRuleValues, Refused) {
  for (const char* d : {"", "  ", "x: y", "a #c", "com,REJECT", "a b", "*.wild", "[x]", "a\tb",
                        "q\"uote", "a\u00a0b", "c\u0080d", "e\uffff", "\xff", "a/b", "a:b"}) {
    EXPECT_FALSE(is_plain_domain(d)) << d;
  }
  for (const char* c : {"", "10.0.0.0", "10.0.0.0/33", "010.0.0.0/8", "10.0.0/8", "10.0.0.0.0/8",
                        "10.0.0.0/08", "10.0.0.0/8,REJECT", "256.0.0.0/8", "0x1.0.0.0/8",
                        "2001:db8::/129", "fe80::1%eth0/64", "[::1]/128", "::1 /128",
                        "10.0.0.0/8/8", "a.example/8", "10.0.0.0/"}) {
    EXPECT_FALSE(is_cidr(c)) << c;
  }
  for (const char* n : {"", "a,b.exe", "a#b.exe", "c: d.exe", "c:d.exe", " lead.exe", "trail.exe ",
                        "x\u3000", "a\nb.exe", "e\u0090.exe", "\xfe.exe"}) {
    EXPECT_FALSE(is_plain_process_name(n)) << n;
  }
}

TEST(YamlControlCharacters, WhatYamlCannotCarry) {
  for (const char* t : {"\n", "\x01", "\x7f", "\u0080", "\u0085", "\u009f", "\u2028",
                        "\u2029", "\ufffe", "\uffff", "\xff", "\xc3", "\xed\xa0\x80",
                        "\xc0\xaf"}) {
    EXPECT_TRUE(has_yaml_control_character(std::string("a") + t + "b")) << t;
  }
  for (const char* t : {"", "plain", "\u00a0", "\u00ff", "\ufeff", "\ufffd", "\U0001F600",
                        "Нидерланды"}) {
    EXPECT_FALSE(has_yaml_control_character(t)) << t;
  }
}

}  // namespace
}  // namespace velmora
