#include "native/common/base64.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using enum Base64Alphabet;

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
struct Vector {
  std::string bytes;
  std::string standard;
  std::string url_safe;
};
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg=="},
    {"fo", "Zm8=", "Zm8="},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg=="},
    {"fooba", "Zm9vYmE=", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF\xBF", "+/+/", "-_-_"},
    {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    {"vless://id@h:443#Имя\n", "dmxlc3M6Ly9pZEBoOjQ0MyPQmNC80Y8K", "dmxlc3M6Ly9pZEBoOjQ0MyPQmNC80Y8K"},
};

TEST(Base64Test, EncodesAndDecodesVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.standard);
    EXPECT_EQ(base64_encode(v.bytes, kStandard), v.standard);
    EXPECT_EQ(base64_encode(v.bytes, kUrlSafe), v.url_safe);
    Result<std::string> s = base64_decode(v.standard, kStandard);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(*s, v.bytes);
    Result<std::string> u = base64_decode(v.url_safe, kUrlSafe);
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(*u, v.bytes);
  }
}

TEST(Base64Test, RejectsNonCanonicalText) {
  const std::pair<std::string, Base64Alphabet> cases[] = {
      {"Zg", kStandard},          // padding left out
      {"Zm8", kStandard},
      {"Zg=", kStandard},         // padding short
      {"Zg===", kStandard},       // length not a multiple of 4
      {"Z===", kStandard},        // three "=" are never needed
      {"====", kStandard},
      {"Zh==", kStandard},        // non-zero bits after the last byte
      {"Zm9=", kStandard},
      {"Zm8=Zm8=", kStandard},    // padding in the middle
      {"Zm9v\n", kStandard},      // line end
      {"Zm 9", kStandard},        // inner space
      {"-_-_", kStandard},        // the other alphabet
      {"+/+/", kUrlSafe},
      {"Zm9v\xD0\x90", kStandard},
      {std::string("Zm\0v", 4), kStandard},
  };
  for (const auto& [text, alphabet] : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text, alphabet).ok());
  }
}

TEST(Base64Test, NamesTheReason) {
  EXPECT_EQ(base64_decode("Zg", kStandard).error(), "длина base64 не кратна 4");
  EXPECT_EQ(base64_decode("Z!==", kStandard).error(), "недопустимый символ base64");
  EXPECT_EQ(base64_decode("Zh==", kStandard).error(), "ненулевые биты в конце base64");
}

}  // namespace
}  // namespace velmora
