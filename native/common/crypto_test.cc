/*
 * Checks signature verification and hashing against published vectors that are stored as hex and
 * turned into raw bytes by two helpers. The signature tests share one table: the first expects
 * each entry to verify, the second alters one part at a time and expects refusal. The hash test
 * compares raw digests.
 */
#include "native/common/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {
namespace {

// Reads two digits per byte, so "af82" becomes the bytes 0xAF and 0x82. A single digit left at the
// end is dropped.
std::string bytes_of(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Copies at most N bytes and leaves zeros after a shorter input, so a vector of the wrong length
// does not fail here but in the test that uses it.
template <size_t N>
std::array<std::uint8_t, N> array_of(std::string_view hex) {
  const std::string bytes = bytes_of(hex);
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

struct Signed {
  const char* what;
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 64> signature;
  std::string message;
};

// RFC 8032 section 7.1, tests 1 to 3 (pure Ed25519, not the prehashed form).
const Signed kSigned[] = {
    {"empty message",
     array_of<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
     array_of<64>("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
     ""},
    {"one byte",
     array_of<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
     array_of<64>("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"),
     bytes_of("72")},
    {"two bytes",
     array_of<32>("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"),
     array_of<64>("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"),
     bytes_of("af82")},
};

TEST(Ed25519Verify, AcceptsKnownSignatures) {
  for (const Signed& s : kSigned) {
    EXPECT_TRUE(ed25519_verify(s.key, s.signature, s.message)) << s.what;
  }
}

TEST(Ed25519Verify, RefusesAnyChangedPart) {
  // The two-byte message is used because a later change touches message[1], which the shorter ones
  // do not have.
  const Signed& base = kSigned[2];
  // The first four entries start as plain copies and are altered below; the last two are complete
  // as written. Adding '\0' to a std::string appends a real zero byte, so the message grows to
  // three bytes.
  Signed changed[] = {
      base,
      base,
      base,
      base,
      {"another signer's key", kSigned[1].key, base.signature, base.message},
      {"a byte more", base.key, base.signature, base.message + '\0'},
  };
  changed[0].what = "a bit of the key";
  changed[0].key[0] ^= 1;
  changed[1].what = "a bit of R";
  changed[1].signature[0] ^= 1;
  changed[2].what = "a bit of S";
  // R fills bytes 0 to 31, so byte 32 is the first of S.
  changed[2].signature[32] ^= 1;
  changed[3].what = "a bit of the message";
  changed[3].message[1] ^= 1;
  for (const Signed& s : changed) {
    EXPECT_FALSE(ed25519_verify(s.key, s.signature, s.message)) << s.what;
  }
}

// RFC 7693 appendix A ("abc"), and the hash of no bytes.
TEST(Blake2b512, KnownHashes) {
  const struct {
    std::string data;
    std::string hash;
  } cases[] = {
      {"abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
      {"",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
  };
  for (const auto& c : cases) {
    // Both sides are 64 raw bytes, not hex, so a digest of another length fails too.
    EXPECT_EQ(blake2b_512(c.data), bytes_of(c.hash)) << c.data;
  }
}

}  // namespace
}  // namespace velmora
