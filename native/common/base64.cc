/*
 * Turns bytes into padded base64 and back for either alphabet. Encoding walks the input in groups
 * of three bytes and emits four symbols for each. Decoding checks the length, strips the padding,
 * then looks up each symbol in a table and collects six bits at a time until a byte is full. It
 * refuses text that the encoder could not have produced, so a successful decode encodes back to
 * the same text.
 */
#include "native/common/base64.h"

#include <array>
#include <cstdint>

namespace velmora {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view symbols(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kStandard ? kStandard : kUrlSafe;
}

// Symbol values end at 63, so this marker cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

// Byte -> 6-bit value, kInvalid for bytes outside the alphabet.
std::array<std::uint8_t, 256> decode_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table;
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view abc = symbols(alphabet);
  std::string out;
  // Rounds up to whole groups: 4 bytes make 2 groups and 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes needs n + 1 symbols and the rest is padding: "f" is 0x660000 after zero
      // filling, which gives 25 and 32, so "Zg==".
      out += k <= n ? abc[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  static const auto kStandardTable = decode_table(kStandard);
  static const auto kUrlSafeTable = decode_table(kUrlSafe);
  const auto& table = alphabet == Base64Alphabet::kStandard ? kStandardTable : kUrlSafeTable;

  if (text.size() % 4 != 0) return Err("длина base64 не кратна 4");
  // Stops at two; a third "=" stays in the body and is refused there as an invalid symbol.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);

  // Every symbol carries 6 bits; whole bytes only.
  std::string out(body.size() * 6 / 8, '\0');
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : body) {
    const std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v == kInvalid) return Err("недопустимый символ base64");
    // Old bits may shift out at the top; just the lowest bit_count bits are still unread.
    bits = (bits << 6) | v;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out[written++] = static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // Left-over bits are the unused tail of the last symbol: 2 bits before
  // "==", 4 before "=". They must be zero for a canonical encoding.
  if (bits & ((1u << bit_count) - 1)) return Err("ненулевые биты в конце base64");
  return out;
}

}  // namespace velmora
