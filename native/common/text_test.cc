#include "native/common/text.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\r\x0B\x0C a\r\n", "a"},
      {"\xC2\xA0x\xC2\xA0", "x"},                            // NBSP
      {"\xE3\x80\x80\xD0\x96\xE3\x80\x80", "\xD0\x96"},      // ideographic space
      {"\xE2\x80\xA8\xE2\x80\x80y\xE2\x80\x8A\xC2\x85", "y"},  // line separator, en quad, hair space, NEL
      {"\xE2\x80\x8Bz\xE2\x80\x8B", "\xE2\x80\x8Bz\xE2\x80\x8B"},  // zero-width space is not White_Space
      {"\xEF\xBB\xBFq", "\xEF\xBB\xBFq"},                        // nor is the BOM
      {"   ", ""},
      {"", ""},
      {"a  b", "a  b"},
      // Malformed bytes are never white space and stay as they are.
      {" \xFF ", "\xFF"},
      {"\xC2 ", "\xC2"},
      {" \xA0", "\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.input;
}

TEST(ToLowerUnicode, FullMappings) {
  const Case cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x81", "привет ё"},
      {"\xC4\xB0", "i\xCC\x87"},            // İ -> i + combining dot above
      {"I\xC4\xB0I", "ii\xCC\x87i"},        // no Turkish rules
      {"\xC3\x9F\xE1\xBA\x9E", "\xC3\x9F\xC3\x9F"},  // ß stays, ẞ -> ß
      {"\xC7\x85", "\xC7\x86"},              // title-case Dž -> dž
      {"\xE2\x84\xAA", "k"},                 // Kelvin sign
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},      // Deseret, outside the BMP
      {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // alternating Latin Extended-A
      {"CHROME.EXE", "chrome.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_unicode(c.input), c.expected) << c.input;
}

TEST(ToLowerUnicode, FinalSigma) {
  const Case cases[] = {
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
      {"Σ", "σ"},             // no cased letter before it
      {"ΣΑ", "σα"},
      {"ΑΣΑ", "ασα"},          // cased letter follows
      {"ΑΣ.", "ας."},          // punctuation after it is not cased
      {"Α'Σ", "α'ς"},          // apostrophe is case-ignorable before it
      {"ΑΣ'Α", "ασ'α"},        // ...and after it, a cased letter still follows
      {"1Σ", "1σ"},
      {"ΑΣ\xFF", "ας\xFF"},    // a malformed byte ends the word
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_unicode(c.input), c.expected) << c.input;
}

TEST(ToLowerUnicode, InvalidUtf8PassesThrough) {
  const Case cases[] = {
      {"A\xFF" "B", "a\xFF" "b"},
      {"\xC3", "\xC3"},
      {"\xED\xA0\x80Z", "\xED\xA0\x80z"},  // encoded surrogate
      {"\xC0\x80", "\xC0\x80"},            // overlong NUL
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_unicode(c.input), c.expected);
}

TEST(ToLowerAscii, OnlyAsciiLetters) {
  EXPECT_EQ(to_lower_ascii("Velmora.COM/\xD0\x9F\xC4\xB0"), "velmora.com/\xD0\x9F\xC4\xB0");
  EXPECT_EQ(to_lower_ascii("@[`{"), "@[`{");
}

TEST(ValidateUtf8, AcceptsWellFormedText) {
  for (const char* ok : {"", "abc", "\xD0\x96", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
                         "\xEF\xBF\xBF", "\xED\x9F\xBF"}) {
    EXPECT_TRUE(validate_utf8(ok).ok()) << ok;
  }
}

TEST(ValidateUtf8, RejectsMalformedText) {
  const Case cases[] = {
      {"ab\xFF", "stream did not contain valid UTF-8 (invalid byte at offset 2)"},
      {"\x80", "stream did not contain valid UTF-8 (invalid byte at offset 0)"},
      {"a\xC3", "stream did not contain valid UTF-8 (invalid byte at offset 1)"},
      {"\xC0\xAF", "stream did not contain valid UTF-8 (invalid byte at offset 0)"},
      {"\xE0\x80\xAF", "stream did not contain valid UTF-8 (invalid byte at offset 0)"},
      {"\xED\xA0\x80", "stream did not contain valid UTF-8 (invalid byte at offset 0)"},
      {"\xF4\x90\x80\x80", "stream did not contain valid UTF-8 (invalid byte at offset 0)"},
      {"\xF5\x80\x80\x80", "stream did not contain valid UTF-8 (invalid byte at offset 0)"},
      {"\xD0\x96\xE2\x82", "stream did not contain valid UTF-8 (invalid byte at offset 2)"},
  };
  for (const Case& c : cases) {
    Status s = validate_utf8(c.input);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.expected);
  }
}

TEST(Utf8, EncodeDecodeRoundTrip) {
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    append_utf8(s, cp);
    char32_t back = 0;
    ASSERT_EQ(decode_utf8(s, &back), s.size());
    EXPECT_EQ(back, cp);
  }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalBadSubsequence) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Привет, world", "Привет, world"},
      {"\xFF", kFffd},
      {"a\xE2\x82", "a" + kFffd},                  // truncated 3-byte sequence: one U+FFFD
      {"\xE2\x82z", kFffd + "z"},                  // the byte that breaks it is kept
      {"\xC0\xAF", kFffd + kFffd},                 // overlong: every byte
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},     // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out);
}

}  // namespace
}  // namespace velmora
