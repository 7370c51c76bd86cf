// minisign signatures (Ed25519): the public-key file, the signature file and
// the check of a file's bytes against both. Both signature forms are taken:
// "Ed" signs the bytes themselves, "ED" their BLAKE2b-512 hash. The trusted
// comment is checked too (its global signature covers the signature and the
// comment), and the key ids of key and signature must match.
//
// Thread rules: pure functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public-key file's text: an optional "untrusted comment: " line, then the
// base64 key line.
[[nodiscard]] Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The base64 of a public-key file's text (the form the updater stores).
[[nodiscard]] Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_text);

// The key id as minisign prints it: upper-case hexadecimal, last byte first,
// without leading zeros.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512(data)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A signature file's four lines (untrusted comment, signature, trusted
// comment, global signature); line ends LF or CR LF.
[[nodiscard]] Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Ok only when `signature` is by `key` over `data` and its trusted comment
// is intact.
[[nodiscard]] Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                     std::string_view data);

}  // namespace velmora
