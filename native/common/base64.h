// Base64 after RFC 4648 with its standard ("+/") and URL-safe ("-_")
// alphabets. Decoding is strict: padding is required and canonical (a length
// that is a multiple of 4, exactly the "=" needed), the unused bits of the last
// symbol must be zero, and nothing outside the alphabet (line ends and spaces
// included) is accepted.
//
// Thread rules: pure functions; no shared state.
#pragma once

#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora {

enum class Base64Alphabet { kStandard, kUrlSafe };

// Padded encoding of `bytes`.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet);

// The decoded bytes, or a short text saying why `text` is not canonical
// base64 of the given alphabet.
[[nodiscard]] Result<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet);

}  // namespace velmora
