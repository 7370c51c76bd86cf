/*
 * Turns the text forms of minisign keys and signatures into fixed-size arrays and checks data
 * against them. Both parsers split the text into lines, decode the base64 and test the exact
 * decoded length before any bytes are copied, so verification only receives complete fields.
 * Verification then goes from the key id to the data signature to the trusted comment and stops at
 * the first mismatch with its own message. Nothing is kept between calls.
 */
#include "native/shell/services/minisign.h"

#include <cstring>
#include <vector>

#include "native/common/base64.h"
#include "native/common/crypto.h"
#include "native/common/text.h"

namespace velmora {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The text's lines without their LF or CR LF ends; a final line end is optional.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text` and are valid only as long as its buffer. "a\r\nb\n" gives "a" and
  // "b"; an empty text gives no lines, while an empty line in the middle is kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads N bytes without looking at the length of `from`, so callers must have checked the decoded
// size first.
template <size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  std::vector<std::string_view> lines = split_lines(file_text);
  if (!lines.empty() && lines.front().starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  // A first line without the exact prefix is not dropped, so it counts as a second line and is
  // refused here.
  if (lines.size() != 1) return Err("открытый ключ minisign: ожидалась одна строка ключа");
  Result<std::string> raw = base64_decode(trim(lines.front()), Base64Alphabet::kStandard);
  if (!raw) return Err("открытый ключ minisign: " + raw.error());
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key, which fixes the
  // offsets 2 and 10 below.
  if (raw->size() != 42 || raw->substr(0, 2) != "Ed") {
    return Err("открытый ключ minisign: неизвестный формат ключа");
  }
  MinisignPublicKey key;
  copy_bytes(std::string_view(*raw).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*raw).substr(10, 32), key.key);
  return key;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text) {
  Result<std::string> file = base64_decode(trim(base64_text), Base64Alphabet::kStandard);
  if (!file) return Err("открытый ключ minisign: " + file.error());
  return parse_minisign_public_key(*file);
}

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The test comes before the decrement, so the unsigned index runs from 7 down to 0 without
  // wrapping.
  for (size_t i = key_id.size(); i-- > 0;) {
    out.push_back(kHex[key_id[i] >> 4]);
    out.push_back(kHex[key_id[i] & 0xf]);
  }
  // minisign prints the id as a plain hexadecimal number: no leading zeros.
  const size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const std::vector<std::string_view> lines = split_lines(file_text);
  // The count is tested first because the other conditions index into the lines.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return Err("подпись minisign: неверный формат файла");
  }
  Result<std::string> sig = base64_decode(trim(lines[1]), Base64Alphabet::kStandard);
  // 74 bytes are the algorithm (2), the key id (8) and the signature (64).
  if (!sig || sig->size() != 74) return Err("подпись minisign: неверная строка подписи");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return Err("подпись minisign: неизвестный алгоритм");
  Result<std::string> global = base64_decode(trim(lines[3]), Base64Alphabet::kStandard);
  if (!global || global->size() != 64) return Err("подпись minisign: неверная глобальная подпись");

  MinisignSignature out;
  out.prehashed = algorithm == "ED";
  copy_bytes(std::string_view(*sig).substr(2, 8), out.key_id);
  copy_bytes(std::string_view(*sig).substr(10, 64), out.signature);
  // Kept untrimmed: the global signature covers these exact bytes, so a lost trailing space would
  // make it fail.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(std::string_view(*global), out.global_signature);
  return out;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view data) {
  // Matching ids prove nothing by themselves; this only gives a clearer message than a failed
  // signature check would.
  if (key.key_id != signature.key_id) {
    return Err("подпись сделана другим ключом (" + minisign_key_id_text(signature.key_id) +
               "), ожидался " + minisign_key_id_text(key.key_id));
  }
  // `hashed` has to be a named local, because the view passed to the check below may point into
  // it.
  const std::string hashed = signature.prehashed ? blake2b_512(data) : std::string();
  if (!ed25519_verify(key.key, signature.signature, signature.prehashed ? hashed : data)) {
    return Err("подпись файла не прошла проверку");
  }
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  global_message += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature, global_message)) {
    return Err("доверенный комментарий подписи изменён");
  }
  return Ok();
}

}  // namespace velmora
