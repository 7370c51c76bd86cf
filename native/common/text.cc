/*
 * Decodes, trims, lower-cases and repairs UTF-8 text, looking up character properties in sorted
 * tables. decode_utf8 is the strict decoder under both validate_utf8 and the internal decode_at;
 * decode_at turns a failure into a one-byte step, so trimming and lower-casing can handle
 * malformed input. ASCII bytes take a short path in those loops before any table lookup.
 * decode_utf8_lossy does its own byte checks and so knows how much of a broken sequence to replace
 * at once.
 */
#include "native/common/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace velmora {
namespace {

// Both ends are inclusive. in_ranges needs its table sorted by first, without overlaps.
struct CodeRange {
  char32_t first;
  char32_t last;
};
// Code points first, first + stride, ... up to last share one delta to their lower-case form. The
// stride must not be zero, as simple_lower divides by it.
struct LowerRun {
  char32_t first;
  char32_t last;
  int32_t delta;
  uint32_t stride;
};
struct SpecialLower {
  char32_t cp;
  int count;
  char32_t lower[3];
};

#include "native/common/unicode_tables.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
  // upper_bound finds the first range that starts after cp, so only the range just before it can
  // contain cp. No such range means cp lies below the whole table.
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

char32_t simple_lower(char32_t cp) {
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                             [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& r = *std::prev(it);
  // With first 0x100 and stride 2, for example, 0x102 is mapped but 0x101 falls between steps and
  // is returned unchanged.
  if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta);
}

// Code points of s in order; a malformed byte comes back as itself with
// `valid` false so callers can copy it through unchanged.
struct Decoded {
  char32_t cp;
  size_t len;
  bool valid;
};

Decoded decode_at(std::string_view s, size_t i) {
  char32_t cp;
  size_t len = decode_utf8(s.substr(i), &cp);
  // Length 1 keeps callers moving forward. i must be below s.size(), because s[i] is read here.
  if (len == 0) return {static_cast<unsigned char>(s[i]), 1, false};
  return {cp, len, true};
}

// Start of the code point that ends just before byte i, or npos.
size_t previous_start(std::string_view s, size_t i) {
  if (i == 0) return std::string_view::npos;
  // Steps back over at most three continuation bytes to a possible lead byte. For C3 A9 and i = 2,
  // j goes from 1 to 0.
  size_t j = i - 1;
  while (j > 0 && i - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
  Decoded d = decode_at(s, j);
  // The sequence must end exactly at i. In 41 80 with i = 2, j reaches 0 but 'A' ends at 1, so the
  // stray 80 counts as its own unit.
  if (d.valid && j + d.len == i) return j;
  return i - 1;
}

// Final_Sigma: a cased letter (past case-ignorables) before, none after.
bool is_final_sigma(std::string_view s, size_t at, size_t len) {
  bool cased_before = false;
  // The nearest character that is not case-ignorable decides; a malformed byte or the start of the
  // text counts as no cased letter.
  for (size_t j = previous_start(s, at); j != std::string_view::npos; j = previous_start(s, j)) {
    Decoded d = decode_at(s, j);
    if (!d.valid) break;
    if (in_ranges(kCaseIgnorable, d.cp)) continue;
    cased_before = in_ranges(kCased, d.cp);
    break;
  }
  if (!cased_before) return false;
  for (size_t j = at + len; j < s.size();) {
    Decoded d = decode_at(s, j);
    if (!d.valid) break;
    if (in_ranges(kCaseIgnorable, d.cp)) {
      j += d.len;
      continue;
    }
    // A cased letter here means the sigma is inside a word. Reaching the end or a malformed byte
    // instead leaves it final.
    return !in_ranges(kCased, d.cp);
  }
  return true;
}

}  // namespace

// *cp is written only on success, so callers must check for 0 before using it.
size_t decode_utf8(std::string_view s, char32_t* cp) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  char32_t v;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so neither
  // is accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    v = (v << 6) | (b(i) & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Status validate_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = decode_utf8(s.substr(i), &cp);
    if (len == 0) {
      // The offset is where the bad sequence starts, not the byte that broke it: 61 E2 28 reports
      // 1.
      return Err("stream did not contain valid UTF-8 (invalid byte at offset " +
                 std::to_string(i) + ")");
    }
    i += len;
  }
  return Ok();
}

namespace {
// ASCII bytes answer the White_Space question without decoding.
bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const auto first = static_cast<unsigned char>(s[begin]);
    if (first < 0x80) {
      if (!is_ascii_white_space(first)) break;
      ++begin;
      continue;
    }
    Decoded d = decode_at(s, begin);
    if (!d.valid || !in_ranges(kWhiteSpace, d.cp)) break;
    begin += d.len;
  }
  size_t end = s.size();
  // Stopping at begin makes an all-space input yield an empty slice.
  while (end > begin) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_ascii_white_space(last)) break;
      --end;
      continue;
    }
    size_t start = previous_start(s, end);
    Decoded d = decode_at(s, start);
    // decode_at may read past end into bytes already trimmed, so the character must be seen to
    // stop exactly at end.
    if (!d.valid || start + d.len != end || !in_ranges(kWhiteSpace, d.cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// s must not view out's own buffer, since reserve and the appends may move it. The reserve is only
// an estimate: a mapping can change the byte length.
void append_lower_unicode(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size());
  for (size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
      ++i;
      continue;
    }
    Decoded d = decode_at(s, i);
    if (!d.valid) {
      out += s[i];
      ++i;
      continue;
    }
    if (d.cp < 0x80) {
      out += static_cast<char>(d.cp >= 'A' && d.cp <= 'Z' ? d.cp + 32 : d.cp);
    } else if (d.cp == kCapitalSigma) {
      // The context is read from the source s, not from the partly lowered output.
      append_utf8(out, is_final_sigma(s, i, d.len) ? kFinalSigma : kSmallSigma);
    } else {
      // Looked up before simple_lower because one code point may become up to three here.
      auto sp = std::find_if(std::begin(kSpecialLower), std::end(kSpecialLower),
                             [&](const SpecialLower& x) { return x.cp == d.cp; });
      if (sp != std::end(kSpecialLower)) {
        for (int k = 0; k < sp->count; ++k) append_utf8(out, sp->lower[k]);
      } else {
        append_utf8(out, simple_lower(d.cp));
      }
    }
    i += d.len;
  }
}

std::string to_lower_unicode(std::string_view s) {
  std::string out;
  append_lower_unicode(out, s);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Folding A-Z never changes the length, so unequal sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte sequences are never in A-Z, so valid UTF-8 stays valid.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string decode_utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    std::size_t need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b < 0x80) {
      out += in[i++];
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // These narrower limits apply to the second byte only; they exclude overlongs (E0, F0),
      // surrogates (ED) and values past U+10FFFF (F4).
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= in.size()) { valid = false; break; }
      auto c = static_cast<unsigned char>(in[j]);
      if (c < lower || c > upper) { valid = false; break; }
      // Later continuation bytes have the full 80..BF range again.
      lower = 0x80;
      upper = 0xBF;
    }
    if (valid) {
      out.append(in.substr(i, need + 1));
    } else {
      out += kReplacement;
    }
    // On failure j is at the offending byte, which is examined afresh: E2 82 41 gives one U+FFFD,
    // then 'A'.
    i = j;
  }
  return out;
}

}  // namespace velmora
