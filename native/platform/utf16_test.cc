#include "native/platform/utf16.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

struct RoundTrip {
  std::string utf8;
  std::u16string utf16;
};

const RoundTrip kRoundTrips[] = {
    {"", u""},
    {"abc", u"abc"},
    {"Привет", u"Привет"},
    {"\xF0\x9F\x98\x80", u"\U0001F600"},  // outside the BMP: a surrogate pair
    {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(Utf16, RoundTrips) {
  for (const auto& c : kRoundTrips) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(utf16_to_utf8_lossy(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf16, UnpairedSurrogatesAreRefusedOrReplaced) {
  const std::u16string cases[] = {u"a\xD800", std::u16string(1, u'\xDC00') + u"b",
                                  std::u16string(u"\xD800\xD800", 2)};
  for (const auto& c : cases) {
    EXPECT_FALSE(utf16_to_utf8(c).has_value());
    EXPECT_NE(utf16_to_utf8_lossy(c).find("\xEF\xBF\xBD"), std::string::npos);
  }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("\xC3"), u"\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

}  // namespace
}  // namespace velmora::platform
