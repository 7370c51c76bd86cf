#include "native/platform/utf16.h"

#include "native/common/text.h"

namespace velmora::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-16; `strict` gives up at the first unpaired surrogate.
std::optional<std::string> decode_utf16(std::u16string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return std::nullopt;
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = kReplacement;
    const size_t len = decode_utf8(utf8.substr(i), &c);
    i += len == 0 ? 1 : len;
    if (len == 0) c = kReplacement;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view utf16) {
  return decode_utf16(utf16, true);
}

std::string utf16_to_utf8_lossy(std::u16string_view utf16) {
  return *decode_utf16(utf16, false);
}

}  // namespace velmora::platform
