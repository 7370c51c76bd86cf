/*
 * Parses a URL string, optionally against a base, into a Url and turns a Url back into text,
 * following the WHATWG URL standard except that non-ASCII domains are refused. parse_url hands the
 * input to a state machine that walks it with one pointer, gathers raw text in a shared buffer and
 * fills the Url part by part. Each part is normalised as it is stored, so hosts pass through the
 * IPv4, IPv6 or domain code and other text through the percent-encode tables. Serialisation
 * therefore only joins the stored parts and escapes nothing itself. The percent-decoding and
 * form-decoding helpers at the end also work on their own.
 */
#include "native/common/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

#include "native/common/text.h"

namespace velmora {
namespace {

// ---------------------------------------------------------------------------
// Character classes and percent-encoding

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Valid only for characters that pass is_ascii_hex; other input gives a meaningless number.
// Letters are lowered first, so 'F' and 'f' both give 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// The nested percent-encode sets; each one holds every set above it.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kComponent };

// Decides one byte by testing the set's own characters and then falling back to a smaller set. The
// first check covers controls, DEL and every byte of a non-ASCII UTF-8 sequence, whatever the set.
// '%' is encoded only by kComponent, so escapes already present in a URL are kept instead of being
// escaped twice. The backtick is left alone in queries, and the apostrophe is encoded only in
// special queries.
constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == '\'' || in_encode_set(c, EncodeSet::kQuery);
    case EncodeSet::kPath:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             in_encode_set(c, EncodeSet::kQuery);
    case EncodeSet::kUserinfo:
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
             c == ']' || c == '|' || in_encode_set(c, EncodeSet::kPath);
    case EncodeSet::kComponent:
      return c == '$' || c == '%' || c == '&' || c == '+' || c == ',' ||
             in_encode_set(c, EncodeSet::kUserinfo);
  }
  return true;
}

// in_encode_set as one table per set, looked up once per byte.
constexpr int kEncodeSets = static_cast<int>(EncodeSet::kComponent) + 1;
// Built at compile time and indexed by the numeric value of EncodeSet. The table count comes from
// kComponent, so that enumerator has to stay last; a set added after it would index past the end.
constexpr auto kEncodeTables = [] {
  std::array<std::array<bool, 256>, kEncodeSets> tables{};
  for (int set = 0; set < kEncodeSets; ++set) {
    for (int c = 0; c < 256; ++c) {
      tables[set][c] = in_encode_set(static_cast<unsigned char>(c), static_cast<EncodeSet>(set));
    }
  }
  return tables;
}();

// Non-ASCII input arrives as UTF-8, so encoding byte by byte is the
// standard's UTF-8 percent-encoding. Runs that need no escape are copied
// whole.
void percent_encode_into(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::array<bool, 256>& encoded = kEncodeTables[static_cast<int>(set)];
  std::size_t i = 0;
  while (i < in.size()) {
    // Finds the end of the run that needs no escape; a run of length zero is fine and appends
    // nothing.
    std::size_t plain = i;
    while (plain < in.size() && !encoded[static_cast<unsigned char>(in[plain])]) ++plain;
    out.append(in.substr(i, plain - i));
    if (plain == in.size()) return;
    const auto c = static_cast<unsigned char>(in[plain]);
    // The high nibble comes first, in upper case: byte 0xD0 becomes "%D0". The array has no
    // terminating NUL, which is why the append passes its length.
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, 3);
    i = plain + 1;
  }
}

std::string percent_encoded(std::string_view in, EncodeSet set) {
  std::string out;
  percent_encode_into(out, in, set);
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

// The comparison is case-sensitive, so the scheme must already be lower case; the parser lowers it
// while collecting it.
bool is_special_scheme(std::string_view scheme) {
  return std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), scheme) !=
         std::end(kSpecialSchemes);
}

// "file" is special yet has no default port, so it gets nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' found here came from "%25" or from a malformed escape,
// and either one makes the domain invalid.
bool is_forbidden_domain_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Returns at least one part, which lets callers use back() without a check: "" gives one empty
// part and "1.2." gives "1", "2" and "". The parts are views into the argument and live only as
// long as its text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// The value of one IPv4 part ("0x1F", "017", "255"); values above 2^32 are
// clamped, which keeps every later range check failing as it should.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is an error, which is what rejects "1..2".
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    // A lone "0" is too short for this branch and stays decimal. "017" is read as octal 15, while
    // "08" fails because 8 is not an octal digit. For "0x" nothing is left after the prefix and
    // the value is 0.
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // Clamping at every digit keeps the product far below 64 bits however long the part is. The
    // cap, 2^33, is still above the largest limit parse_ipv4 tests, 2^32, so a clamped value
    // cannot pass as valid.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

// Decides whether a domain must be read as IPv4, judging by its last part and ignoring one
// trailing dot. Once this is true there is no way back to a plain name: "a.1" is then rejected by
// parse_ipv4.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Catches digit strings that are not valid numbers, such as "09", so that they fail as IPv4
  // addresses instead of passing as names.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Err("некорректный IPv4-адрес");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return Err("некорректный IPv4-адрес");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Err("некорректный IPv4-адрес");
  }
  std::uint64_t address = numbers.back();
  // With n parts the last may use 5 - n bytes: below 2^32 for a single part, below 256 for four.
  if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return Err("некорректный IPv4-адрес");
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Expects the text without brackets. Pieces are stored from the left as they are read, and a "::"
// only records the index after itself; the pieces behind it are moved to the right end once the
// input is finished.
Result<Ipv6Address> parse_ipv6(std::string_view in) {
  static const Err kInvalid("некорректный IPv6-адрес");
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end yields NUL, which may also occur in the input, so the end itself has to
  // be tested with eof.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return kInvalid;
    p += 2;
    // "::" counts as one zero piece and compress points just behind it. A leading "::" thus leaves
    // piece 0 at zero and continues at piece 1.
    compress = ++piece;
  }
  while (!eof()) {
    // Guards the array writes below: a ninth piece, or any text after a "::" that already reached
    // index 8, fails here.
    if (piece == 8) return kInvalid;
    if (at(p) == ':') {
      if (compress) return kInvalid;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.' && !eof()) {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return kInvalid;
      // The digits just read as hex belong to the first decimal number, so the pointer goes back
      // and they are read again in base 10.
      p -= length;
      // The IPv4 part needs two free pieces, so it can start at index 6 at the latest.
      if (piece > 6) return kInvalid;
      int numbers_seen = 0;
      while (!eof()) {
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return kInvalid;
          }
        }
        if (eof() || !is_ascii_digit(at(p))) return kInvalid;
        std::optional<unsigned> v4;
        while (!eof() && is_ascii_digit(at(p))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return kInvalid;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return kInvalid;
          ++p;
        }
        // Two decimal numbers share one piece, the first in the high byte: 1.2 becomes 0x0102. The
        // piece index moves on after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return kInvalid;
      break;
    }
    if (!eof() && at(p) == ':') {
      ++p;
      // A single trailing colon is an error, as in "1:"; a trailing "::" takes the compress branch
      // at the top of the loop instead.
      if (eof()) return kInvalid;
    } else if (!eof()) {
      return kInvalid;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end by swapping them with zeros, last one first. For
    // "1::2", piece is 3 and compress is 2, so there is one swap and address[2] goes to
    // address[7].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight pieces must be written out; this also rejects empty input.
    return kInvalid;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // lets the first of several equally long runs win.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = (j == i) ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // A piece before the run has already written its own colon, so one more completes "::"; at
      // index 0 both are needed. For 2001:db8:0:0:0:0:0:1 this gives "2001:db8:" plus ":" and then
      // "1".
      out += (i == 0) ? "::" : ":";
      // One less than the run length, because the loop's own increment supplies the last step.
      i += best - 1;
      continue;
    }
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, end);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Three kinds of host leave here: a bracketed IPv6 address in canonical form, an opaque host for
// non-special schemes, and a domain or dotted IPv4 address for special ones. An empty input comes
// back as an empty host, so a caller that needs a host must check for that itself.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Err("некорректный IPv6-адрес");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return v6.err();
    return serialize_ipv6(*v6);
  }
  if (is_opaque) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_char)) {
      return Err("недопустимый символ в хосте");
    }
    return percent_encoded(input, EncodeSet::kC0Control);
  }
  // Domain to ASCII, limited to its ASCII fast path: any non-ASCII would
  // need UTS #46 processing.
  std::string domain = percent_decode(input);
  if (std::any_of(domain.begin(), domain.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return Err(std::string(kUrlIdnaRefused));
  }
  domain = to_lower_ascii(domain);
  // The check has to follow the decoding: "a%2Fb" holds nothing forbidden except '%' before it,
  // but contains a '/' afterwards.
  if (std::any_of(domain.begin(), domain.end(), is_forbidden_domain_char)) {
    return Err("недопустимый символ в хосте");
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

// ---------------------------------------------------------------------------
// Paths

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot_segment(std::string_view s) { return s == "." || to_lower_ascii(s) == "%2e"; }

bool is_double_dot_segment(std::string_view s) {
  std::string l = to_lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// ---------------------------------------------------------------------------
// The basic URL parser's state machine (without state override)

enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority,
  kRelative, kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes,
  kAuthority, kHost, kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath,
  kQuery, kFragment,
};

// Holds the state for parsing one input and is used once, since run moves the result out. The
// input text and the base are only referenced and must outlive run. When tabs or newlines were
// removed, input_ points into this object's own stripped_, so a copied or moved parser would read
// the other object's text.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : base_(base) {
    // Leading and trailing C0 controls and spaces go, tabs and newlines go
    // everywhere.
    std::size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    const std::string_view kept = input.substr(b, e - b);
    // What the parser collects rarely outgrows the input: usually one allocation.
    buffer_.reserve(kept.size());
    const auto holds = [kept](char c) { return kept.find(c) != std::string_view::npos; };
    if (!holds('\t') && !holds('\n') && !holds('\r')) {
      input_ = kept;
      return;
    }
    for (char c : kept) {
      if (c != '\t' && c != '\n' && c != '\r') stripped_ += c;
    }
    input_ = stripped_;
  }

  Result<Url> run() {
    // The pointer may step back to -1 ("start over"); the loop's increment
    // brings it to 0 again.
    for (pointer_ = 0;; ++pointer_) {
      // The end of input is passed to step as a character of its own, because most states finish
      // their part there.
      const bool eof = pointer_ >= static_cast<std::ptrdiff_t>(input_.size());
      const char c = eof ? '\0' : input_[static_cast<std::size_t>(pointer_)];
      if (auto failed = step(c, eof)) return Err(*failed);
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  using Failure = std::optional<std::string>;

  // The text after the current character, for looking ahead; empty at the end of the input.
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  std::string_view rest_from_pointer() const {
    return input_.substr(static_cast<std::size_t>(pointer_));
  }
  // Depends on url_.scheme, so the scheme must be stored before a state asks this or calls
  // is_slash.
  bool special() const { return is_special_scheme(url_.scheme); }
  // The characters from the pointer up to the first one for which `stops`
  // holds (or the end); the pointer moves to the last of them, so the next
  // step sees the stopping character. Ordinary characters are taken in runs.
  template <typename Stops>
  std::string_view take_run(Stops stops) {
    std::size_t to = static_cast<std::size_t>(pointer_);
    while (to < input_.size() && !stops(input_[to])) ++to;
    return take_to(to);
  }
  // take_run for a single stopping character, found with memchr.
  std::string_view take_until(char stop) {
    return take_to(std::min(input_.find(stop, static_cast<std::size_t>(pointer_)), input_.size()));
  }
  // The characters from the pointer up to `to`, which the pointer then stops before.
  std::string_view take_to(std::size_t to) {
    const auto from = static_cast<std::size_t>(pointer_);
    // If `to` equals the current position nothing is consumed, and the loop's increment returns to
    // the same character. The stop conditions given to take_run must therefore match the
    // characters the state handles in its other branches, or the loop would never advance.
    pointer_ = static_cast<std::ptrdiff_t>(to) - 1;
    return input_.substr(from, to - from);
  }
  // "/" always ends a segment; "\" does so in special URLs.
  bool is_slash(char c, bool eof) const { return !eof && (c == '/' || (special() && c == '\\')); }
  void back() { --pointer_; }
  void start_query() { url_.query.emplace(); state_ = State::kQuery; }
  void start_fragment() { url_.fragment.emplace(); state_ = State::kFragment; }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Handles one character, or the end, in the current state and returns a message on failure. The
  // loop advances the pointer after each step, so a state that wants the next one to see the same
  // character calls back().
  Failure step(char c, bool eof) {
    switch (state_) {
      case State::kSchemeStart:
        if (!eof && is_ascii_alpha(c)) {
          buffer_ += ascii_lower(c);
          state_ = State::kScheme;
        } else {
          state_ = State::kNoScheme;
          back();
        }
        return {};

      case State::kScheme:
        if (!eof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer_ += ascii_lower(c);
        } else if (!eof && c == ':') {
          url_.scheme = buffer_;
          buffer_.clear();
          if (url_.scheme == "file") {
            state_ = State::kFile;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            // For a special scheme equal to the base's, the rest may still be relative: with an
            // http base, "http:x" resolves like "x".
            state_ = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::kPathOrAuthority;
            // Skips to the slash after the colon; the loop's increment then moves past it.
            ++pointer_;
          } else {
            url_.opaque_path.emplace();
            state_ = State::kOpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          buffer_.clear();
          state_ = State::kNoScheme;
          pointer_ = -1;
        }
        return {};

      case State::kNoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // added to it; even an empty reference fails.
        if (!base_ || (base_->opaque_path && (eof || c != '#'))) {
          return "относительный URL без базового";
        }
        if (base_->opaque_path) {
          url_.scheme = base_->scheme;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          start_fragment();
        } else {
          state_ = base_->scheme == "file" ? State::kFile : State::kRelative;
          back();
        }
        return {};

      case State::kSpecialRelativeOrAuthority:
        if (!eof && c == '/' && remaining().starts_with('/')) {
          state_ = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::kRelative;
          back();
        }
        return {};

      case State::kPathOrAuthority:
        if (!eof && c == '/') {
          state_ = State::kAuthority;
        } else {
          state_ = State::kPath;
          back();
        }
        return {};

      case State::kRelative:
        // Has to come before is_slash, which looks at the scheme to decide whether a backslash
        // counts.
        url_.scheme = base_->scheme;
        if (is_slash(c, eof)) {
          state_ = State::kRelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          // The base query survives an empty or fragment-only reference. The base fragment is not
          // copied, so an empty reference gives the base without its fragment.
          url_.query = base_->query;
          if (!eof && c == '?') {
            start_query();
          } else if (!eof && c == '#') {
            start_fragment();
          } else if (!eof) {
            url_.query.reset();
            // A relative path replaces the last segment of the base: "c" against "/a/b" gives
            // "/a/c".
            shorten_path(url_);
            state_ = State::kPath;
            back();
          }
        }
        return {};

      case State::kRelativeSlash:
        if (is_slash(c, eof)) {
          // A second slash starts a new authority, so "//h/p" takes only the scheme from the base.
          // With a single slash the authority is copied too, and the path starts empty.
          state_ = special() ? State::kSpecialAuthorityIgnoreSlashes : State::kAuthority;
        } else {
          copy_authority_from_base();
          state_ = State::kPath;
          back();
        }
        return {};

      case State::kSpecialAuthoritySlashes:
        if (!eof && c == '/' && remaining().starts_with('/')) ++pointer_;
        else back();
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        return {};

      case State::kSpecialAuthorityIgnoreSlashes:
        if (eof || (c != '/' && c != '\\')) {
          state_ = State::kAuthority;
          back();
        }
        return {};

      case State::kAuthority:
        if (!eof && c == '@') {
          // An earlier "@" turned out to be part of the credentials, so it is put back in escaped
          // form. In "a@b@c" the second "@" finds "b" in the buffer, "%40b" is appended to the
          // username "a", and "c" is the host. The userinfo set leaves '%' alone, so the escape
          // stays intact.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          // Up to the first ":" ever seen is the username, the rest the password.
          std::string_view credentials = buffer_;
          if (!password_token_seen_) {
            const std::size_t colon = credentials.find(':');
            percent_encode_into(url_.username, credentials.substr(0, colon), EncodeSet::kUserinfo);
            credentials = colon == std::string_view::npos ? "" : credentials.substr(colon + 1);
            password_token_seen_ = colon != std::string_view::npos;
          }
          percent_encode_into(url_.password, credentials, EncodeSet::kUserinfo);
          // Must come after the encoding above, because credentials is a view into this buffer.
          buffer_.clear();
        } else if (eof || is_slash(c, eof) || c == '?' || c == '#') {
          if (at_sign_seen_ && buffer_.empty()) return "нет хоста после учётных данных";
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::kHost;
        } else {
          const bool backslash_ends = special();
          buffer_ += take_run([backslash_ends](char x) {
            return x == '@' || x == '/' || x == '?' || x == '#' || (backslash_ends && x == '\\');
          });
        }
        return {};

      case State::kHost:
        if (!eof && c == ':' && !inside_brackets_) {
          // A port without a host is refused for every scheme, while an empty host without a port
          // is refused only for special ones.
          if (buffer_.empty()) return "нет хоста";
          if (auto failed = take_host()) return failed;
          state_ = State::kPort;
        } else if (eof || is_slash(c, eof) || c == '?' || c == '#') {
          back();
          if (special() && buffer_.empty()) return "нет хоста";
          if (auto failed = take_host()) return failed;
          state_ = State::kPathStart;
        } else {
          const bool backslash_ends = special();
          buffer_ += take_run([this, backslash_ends](char x) {
            if (x == '/' || x == '?' || x == '#' || (backslash_ends && x == '\\')) return true;
            // Colons inside brackets belong to an IPv6 address and do not start the port. The flag
            // is updated while the run is scanned, so it also holds for the next step.
            if (x == ':' && !inside_brackets_) return true;
            if (x == '[') inside_brackets_ = true;
            if (x == ']') inside_brackets_ = false;
            return false;
          });
        }
        return {};

      case State::kPort:
        if (!eof && is_ascii_digit(c)) {
          buffer_ += c;
        } else if (eof || is_slash(c, eof) || c == '?' || c == '#') {
          if (!buffer_.empty()) {
            std::size_t digits = buffer_.find_first_not_of('0');
            std::string_view significant =
                digits == std::string::npos ? "0" : std::string_view(buffer_).substr(digits);
            unsigned port = 0;
            // Leading zeros are gone by now, so "00080" counts as "80". More than five digits is
            // over 65535 in any case, and the limit keeps from_chars from overflowing.
            if (significant.size() > 5) return "некорректный порт";
            std::from_chars(significant.data(), significant.data() + significant.size(), port);
            if (port > 65535) return "некорректный порт";
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::kPathStart;
          back();
        } else {
          return "некорректный порт";
        }
        return {};

      case State::kFile:
        url_.scheme = "file";
        url_.host = "";
        if (!eof && (c == '/' || c == '\\')) {
          state_ = State::kFileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (!eof && c == '?') {
            start_query();
          } else if (!eof && c == '#') {
            start_fragment();
          } else if (!eof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::kPath;
            back();
          }
        } else {
          state_ = State::kPath;
          back();
        }
        return {};

      case State::kFileSlash:
        if (!eof && (c == '/' || c == '\\')) {
          state_ = State::kFileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) &&
                !base_->path.empty() && is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::kPath;
          back();
        }
        return {};

      case State::kFileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          back();
          if (is_windows_drive_letter(buffer_)) {
            // "file://C:/" is a path; the buffer carries the drive letter
            // into the path state.
            state_ = State::kPath;
          } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::kPathStart;
          } else {
            if (auto failed = take_host()) return failed;
            if (url_.host == "localhost") url_.host = "";
            state_ = State::kPathStart;
          }
        } else {
          buffer_ += c;
        }
        return {};

      case State::kPathStart:
        if (special()) {
          state_ = State::kPath;
          if (eof || (c != '/' && c != '\\')) back();
        } else if (!eof && c == '?') {
          start_query();
        } else if (!eof && c == '#') {
          start_fragment();
        } else if (!eof) {
          state_ = State::kPath;
          if (c != '/') back();
        }
        return {};

      case State::kPath:
        if (eof || is_slash(c, eof) || c == '?' || c == '#') {
          const bool ends_here = !is_slash(c, eof);
          if (is_double_dot_segment(buffer_)) {
            shorten_path(url_);
            // When a dot segment is the last one, an empty segment keeps the trailing slash:
            // "/a/b/.." loses "b" and becomes "/a/". Between slashes nothing is added.
            if (ends_here) url_.path.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (ends_here) url_.path.emplace_back();
          } else {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              // "C|" becomes "C:" only as the first segment of a file URL; shorten_path recognises
              // just the colon form.
              buffer_[1] = ':';
            }
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (!eof && c == '?') start_query();
          if (!eof && c == '#') start_fragment();
        } else {
          const bool backslash_ends = special();
          percent_encode_into(buffer_, take_run([backslash_ends](char x) {
                                return x == '/' || x == '?' || x == '#' ||
                                       (backslash_ends && x == '\\');
                              }),
                              EncodeSet::kPath);
        }
        return {};

      case State::kOpaquePath:
        if (!eof && c == '?') {
          start_query();
        } else if (!eof && c == '#') {
          start_fragment();
        } else if (!eof && c == ' ') {
          // A space before "?" or "#" is encoded so that it survives.
          const std::string_view rest = remaining();
          *url_.opaque_path += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
        } else if (!eof) {
          percent_encode_into(*url_.opaque_path,
                              take_run([](char x) { return x == '?' || x == '#' || x == ' '; }),
                              EncodeSet::kC0Control);
        }
        return {};

      case State::kQuery:
        // UTF-8 is encoded byte by byte, so the query is encoded as it is read.
        if (!eof && c == '#') {
          start_fragment();
        } else if (!eof) {
          // Special schemes also escape the apostrophe. A later "?" is ordinary query text, as
          // only "#" ends the run.
          percent_encode_into(*url_.query, take_until('#'),
                              special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        return {};

      case State::kFragment:
        if (!eof) {
          // Takes everything to the end, so further "#" characters stay in the fragment unescaped.
          percent_encode_into(*url_.fragment, take_run([](char) { return false; }),
                              EncodeSet::kFragment);
        }
        return {};
    }
    return {};
  }

  // Parses the buffered host, as an opaque one for non-special schemes. The buffer is cleared only
  // on success, leaving it empty for the port or path that follows.
  Failure take_host() {
    auto host = parse_host(buffer_, !special());
    if (!host) return host.error();
    url_.host = std::move(*host);
    buffer_.clear();
    return {};
  }

  // Null when there is no base. States that copy from it are entered only after a check that it
  // exists.
  const Url* base_;
  std::string stripped_;  // the input without tabs and newlines, when it had any
  std::string_view input_;
  std::ptrdiff_t pointer_ = 0;
  State state_ = State::kSchemeStart;
  // Scratch text of the current part. States leave it empty for the next one, except for the first
  // letter of a scheme and the drive letter passed on by the file host state.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
};

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// Writes a slash before each segment, so an empty path gives "" and a single empty segment gives
// "/".
std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
    out += "/.";
  }
  out += pathname();
  // Tests presence, not content, so an empty query still writes "?"; the fragment works the same
  // way.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view input, const Url* base) { return Parser(input, base).run(); }

// Takes the bare address; text in brackets, such as "[::1]", gives false.
bool is_ipv6_address(std::string_view text) { return parse_ipv6(text).ok(); }

// Decodes in a single pass, so "%2541" becomes "%41" and no further. A '%' without two hex digits
// after it is kept as it is. The result can hold any byte, including NUL, and need not be valid
// UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t percent = std::min(text.find('%', i), text.size());
    out.append(text.substr(i, percent - i));
    i = percent;
    if (i == text.size()) break;
    if (i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 3;
    } else {
      out += '%';
      ++i;
    }
  }
  return out;
}

std::optional<std::string> percent_encode_path_segment(std::string_view bytes) {
  // These two have no escaped form that would help, because the path state treats "%2e" like "."
  // as well. Slashes and percent signs are escaped, so "a/b" becomes "a%2Fb" and stays one
  // segment.
  if (bytes == "." || bytes == "..") return std::nullopt;
  return percent_encoded(bytes, EncodeSet::kComponent);
}

// Keeps pairs in input order, duplicates included, and skips empty pieces: "a=1&&b" gives ("a",
// "1") and ("b", ""). Only the first "=" separates, so "a=b=c" has the value "b=c".
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
  auto decode = [](std::string_view s) {
    // Plain ASCII without "+" or "%" reads as itself.
    if (std::all_of(s.begin(), s.end(), [](char c) {
          return c != '+' && c != '%' && static_cast<unsigned char>(c) < 0x80;
        })) {
      return std::string(s);
    }
    std::string plus_as_space(s);
    // Must happen before percent-decoding, or a literal plus sent as "%2B" would turn into a
    // space.
    std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
    return decode_utf8_lossy(percent_decode(plus_as_space));
  };
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    // When no '&' is left this is one past the size, which ends the loop.
    start = amp + 1;
  }
  return pairs;
}

}  // namespace velmora
