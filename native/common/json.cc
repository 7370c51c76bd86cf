/*
 * Reads strict JSON text, converts between parsed nodes, nlohmann values and typed fields, and
 * writes values back compact or indented. Typed readers pull their input through the Source
 * interface, so the same reader works on raw text (Parser) and on a value parsed earlier
 * (TreeSource). A reader opens a container, then asks for the next item or member with the number
 * already taken, and reads or skips that value before it asks again. Errors from text end with a
 * line and column; those from a parsed value do not.
 */
#include "native/common/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "native/common/text.h"

namespace velmora {
namespace json_detail {
namespace {

std::string position_suffix(uint32_t line, uint32_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Strict recursive-descent reader over the whole text, either building a
// tree or handing values to a record reader as it goes. Tracks the line and
// the count of characters consumed on it, which is the column of the last
// consumed character (0 before the first one).
class Parser final : public Source {
 public:
  // Keeps a view of the text, which must outlive the parser. The true passed to Source makes its
  // errors carry positions.
  explicit Parser(std::string_view s) : Source(true), s_(s) {}

  Result<Node> parse_document() {
    Node n;
    if (Status s = read_document([&] { return parse_value(n); }); !s) return s.err();
    return n;
  }

  // Runs `read_one` (which takes one value) over the text, white space
  // around it allowed.
  template <typename ReadOne>
  Status read_document(ReadOne read_one) {
    skip_ws();
    if (at_end()) return eof("EOF while parsing a value");
    // A failing read_one is expected to have left its message in error_. A record reader may
    // refuse a value that parsed well, so read_text keeps that status itself.
    if (!read_one()) return Err(error_);
    skip_ws();
    if (!at_end()) return fail_here("trailing characters");
    return Ok();
  }

  // Bridges the internal style, a bool with the message in error_, to the Status of the interface.
  Status outcome(bool ok) const {
    if (!ok) return Err(error_);
    return Ok();
  }

  Status value(Node& out) override { return outcome(parse_value(out)); }
  Status skip() override { return outcome(skip_value()); }
  // One letter is enough, since no other JSON value starts with n; the full word is checked when
  // the value is read.
  bool null_follows() const override { return !at_end() && peek() == 'n'; }
  Status open(Node& head) override { return outcome(begin_value(head)); }
  Status next_item(size_t taken, bool& more) override {
    return outcome(item_follows(taken, more));
  }
  Status next_member(size_t taken, bool& more, std::string& key, uint32_t& key_line,
                     uint32_t& key_column) override {
    return outcome(member_follows(taken, more, key, key_line, key_column));
  }
  // Counts one past the consumed characters, as mark does, so both name the first character of the
  // coming value.
  void next_position(uint32_t& line, uint32_t& column) const override {
    line = line_;
    column = column_ + 1;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }

  // Must not be called at the end of the text. UTF-8 continuation bytes add no column, so a
  // two-byte letter moves the column by one.
  void advance() {
    unsigned char c = peek();
    ++pos_;
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column_;
    }
  }

  void skip_ws() {
    while (!at_end()) {
      unsigned char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  // Failure at the character under the cursor.
  Err fail_here(const std::string& message) {
    // In "[1 2]" three characters are consumed when the 2 turns up, so the error names column 4.
    // At the end of the text the last consumed character is named instead.
    uint32_t col = column_;
    if (!at_end()) ++col;
    error_ = message + position_suffix(line_, col);
    return Err(error_);
  }
  Err eof(const std::string& message) {
    error_ = message + position_suffix(line_, column_);
    return Err(error_);
  }
  bool failed(Err e) {
    error_ = std::move(e.text);
    return false;
  }

  // Has to run before the value is consumed, or the position would point behind it.
  void mark(Node& n) const {
    n.line = line_;
    n.column = column_ + 1;
  }

  // The next value's start: a scalar is read whole, an array or object
  // entered.
  bool begin_value(Node& n) {
    if (at_end()) return failed(eof("EOF while parsing a value"));
    mark(n);
    switch (peek()) {
      case 'n': return parse_literal("null", n, Node::Kind::kNull, false);
      case 't': return parse_literal("true", n, Node::Kind::kBool, true);
      case 'f': return parse_literal("false", n, Node::Kind::kBool, false);
      case '"':
        n.kind = Node::Kind::kString;
        return parse_string(n.text);
      case '[':
        n.kind = Node::Kind::kArray;
        return enter();
      case '{':
        n.kind = Node::Kind::kObject;
        return enter();
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(n);
        return failed(fail_here("expected value"));
    }
  }

  // Recurses once per nested container; enter bounds the depth. Scalars are complete as soon as
  // begin_value returns.
  bool parse_value(Node& n) {
    if (!begin_value(n)) return false;
    bool more = true;
    if (n.kind == Node::Kind::kArray) {
      for (size_t taken = 0;; ++taken) {
        if (!item_follows(taken, more)) return false;
        if (!more) return true;
        if (!parse_value(n.items.emplace_back())) return false;
      }
    }
    if (n.kind == Node::Kind::kObject) {
      for (size_t taken = 0;; ++taken) {
        // The member is added before it is known to exist, so that its key can be parsed straight
        // into place; at the closing brace the spare one is removed again.
        Node::Member& m = n.members.emplace_back();
        if (!member_follows(taken, more, m.key, m.key_line, m.key_column)) return false;
        if (!more) {
          n.members.pop_back();
          return true;
        }
        if (!parse_value(m.value)) return false;
      }
    }
    return true;
  }

  // Walks the value with the same checks as parse_value but builds no tree, so malformed JSON
  // inside an ignored field is still an error.
  bool skip_value() {
    Node n;  // holds a scalar, or the head of a container
    if (!begin_value(n)) return false;
    bool more = true;
    if (n.kind == Node::Kind::kArray) {
      for (size_t taken = 0;; ++taken) {
        if (!item_follows(taken, more)) return false;
        if (!more) return true;
        if (!skip_value()) return false;
      }
    }
    if (n.kind == Node::Kind::kObject) {
      std::string key;
      uint32_t key_line = 0, key_column = 0;
      for (size_t taken = 0;; ++taken) {
        if (!member_follows(taken, more, key, key_line, key_column)) return false;
        if (!more) return true;
        if (!skip_value()) return false;
      }
    }
    return true;
  }

  bool parse_literal(std::string_view word, Node& n, Node::Kind kind, bool value) {
    // Compares letter by letter: "nul" ends in an EOF error, "nulx" in one that points at the x.
    for (char c : word) {
      if (at_end()) return failed(eof("EOF while parsing a value"));
      if (peek() != static_cast<unsigned char>(c)) return failed(fail_here("expected value"));
      advance();
    }
    n.kind = kind;
    n.boolean = value;
    return true;
  }

  // Needs at least one digit, which is what refuses "-", "1." and "1e".
  bool digits() {
    if (at_end() || peek() < '0' || peek() > '9') {
      return failed(at_end() ? eof("EOF while parsing a value") : fail_here("invalid number"));
    }
    while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    return true;
  }

  bool parse_number(Node& n) {
    const size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) return failed(eof("EOF while parsing a value"));
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone: "01" fails at column 2.
      if (!at_end() && peek() >= '0' && peek() <= '9') return failed(fail_here("invalid number"));
    } else if (!digits()) {
      return false;
    }
    // The spelling decides, not the value: 1.0 and 1e2 are doubles even though they are whole.
    bool integer = true;
    if (!at_end() && peek() == '.') {
      integer = false;
      advance();
      if (!digits()) return false;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (!digits()) return false;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (integer) {
      if (negative) {
        int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        // An int64_t has no negative zero, so "-0" falls through to the double below and keeps its
        // sign there.
        if (r.ec == std::errc() && v != 0) {
          n.kind = Node::Kind::kInt;
          n.int_ = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        // 18446744073709551615 still fits; one more makes from_chars fail, and the text is read
        // again as a double.
        if (std::from_chars(first, last, v).ec == std::errc()) {
          n.kind = Node::Kind::kUint;
          n.uint = v;
          return true;
        }
      }
    }
    // Fractions, exponents, "-0" and integers past 64 bits become doubles.
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars reports too large and too small with the same code and leaves d unchanged, so
      // the text itself must tell them apart: 1e400 has order 401 and is refused, 1e-400 has order
      // -399 and becomes zero.
      if (decimal_order(std::string_view(first, last - first)) > 0) {
        return failed(fail_here("number out of range"));
      }
      d = negative ? -0.0 : 0.0;  // underflow
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      return failed(fail_here("number out of range"));
    }
    n.kind = Node::Kind::kFloat;
    n.real = d;
    return true;
  }

  // Decimal order of magnitude of a well-formed number text whose value does
  // not fit a double: positive means too large, otherwise too small.
  static int64_t decimal_order(std::string_view num) {
    if (num.front() == '-') num.remove_prefix(1);
    const size_t exp_at = num.find_first_of("eE");
    std::string_view mantissa = num.substr(0, exp_at);
    int64_t exponent = 0;
    if (exp_at != std::string_view::npos) {
      std::string_view e = num.substr(exp_at + 1);
      const bool minus = e.front() == '-';
      if (e.front() == '+' || e.front() == '-') e.remove_prefix(1);
      // The cap is applied after each digit, so an exponent of any length cannot overflow the
      // 64-bit sum.
      for (char c : e) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
      if (minus) exponent = -exponent;
    }
    // Without a point the mantissa ends where the point would be.
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first_digit = mantissa.find_first_of("123456789");
    if (first_digit == std::string_view::npos) return -1;  // zero
    // Counts the digits before the point from the first non-zero one, or as a negative number the
    // zeros after the point: 12.5 gives 2, 0.001 gives -2.
    const int64_t order = first_digit < point ? static_cast<int64_t>(point - first_digit)
                                              : -static_cast<int64_t>(first_digit - point - 1);
    return order + exponent;
  }

  // Takes exactly four digits in either case and leaves the cursor behind them; "00e9" gives 0xE9.
  bool hex4(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return failed(eof("EOF while parsing a string"));
      unsigned char c = peek();
      uint32_t v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else return failed(fail_here("invalid escape"));
      out = out * 16 + v;
      advance();
    }
    return true;
  }

  // Expects the cursor on the opening quote and appends to `out`, so the caller must pass it
  // empty.
  bool parse_string(std::string& out) {
    advance();  // opening quote
    while (true) {
      // Plain printable ASCII is copied a run at a time.
      size_t run = pos_;
      while (run < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[run]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++run;
      }
      if (run > pos_) {
        out.append(s_.data() + pos_, run - pos_);
        // Each byte of the run is one column and none is a line end, so the position can be moved
        // in one step without advance.
        column_ += static_cast<uint32_t>(run - pos_);
        pos_ = run;
      }
      if (at_end()) return failed(eof("EOF while parsing a string"));
      unsigned char c = peek();
      if (c == '"') {
        advance();
        return true;
      }
      // Raw line ends and tabs are refused too; inside a string they must be written as escapes.
      if (c < 0x20) {
        return failed(fail_here("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c == '\\') {
        advance();
        if (!parse_escape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      char32_t cp;
      size_t len = decode_utf8(s_.substr(pos_), &cp);
      if (len == 0) return failed(fail_here("invalid UTF-8 in string"));
      out.append(s_.substr(pos_, len));
      // Goes byte by byte so that advance counts the whole sequence as one column.
      for (size_t i = 0; i < len; ++i) advance();
    }
  }

  bool parse_escape(std::string& out) {
    if (at_end()) return failed(eof("EOF while parsing a string"));
    unsigned char c = peek();
    char simple = 0;
    switch (c) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return failed(fail_here("invalid escape"));
    }
    advance();
    if (simple) {
      out.push_back(simple);
      return true;
    }
    uint32_t unit;
    if (!hex4(unit)) return false;
    // A low surrogate has meaning only after a high one, which the next block consumes together
    // with it.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return failed(fail_here("lone trailing surrogate in hex escape"));
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (at_end()) return failed(eof("EOF while parsing a string"));
      if (peek() != '\\') return failed(fail_here("lone leading surrogate in hex escape"));
      advance();
      if (at_end()) return failed(eof("EOF while parsing a string"));
      if (peek() != 'u') return failed(fail_here("lone leading surrogate in hex escape"));
      advance();
      uint32_t low;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        return failed(fail_here("lone leading surrogate in hex escape"));
      }
      // Each half carries 10 bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  bool enter() {
    // depth_ counts the containers now open, so exactly kJsonMaxDepth may nest. The check comes
    // before the bracket is consumed, and the error points at it.
    if (depth_ + 1 > kJsonMaxDepth) return failed(fail_here("recursion limit exceeded"));
    ++depth_;
    advance();
    // The first call of item_follows or member_follows relies on this and skips no white space
    // itself.
    skip_ws();
    return true;
  }

  bool leave(bool& more) {
    advance();
    // Gives the level back, so containers side by side do not add up to the limit.
    --depth_;
    more = false;
    return true;
  }

  // After `taken` items of the entered array: the separator before the next
  // one, or the end of the array.
  bool item_follows(size_t taken, bool& more) {
    if (taken == 0) {
      if (!at_end() && peek() == ']') return leave(more);
      // This holds at the end of the text as well; reading the item then reports the EOF.
      more = true;
      return true;
    }
    skip_ws();
    if (at_end()) return failed(eof("EOF while parsing a list"));
    if (peek() == ']') return leave(more);
    if (peek() != ',') return failed(fail_here("expected `,` or `]`"));
    advance();
    skip_ws();
    // In "[1,]" the error names column 4, the bracket, not the comma.
    if (!at_end() && peek() == ']') return failed(fail_here("trailing comma"));
    more = true;
    return true;
  }

  // After `taken` members of the entered object: the next key and its colon,
  // or the end of the object.
  bool member_follows(size_t taken, bool& more, std::string& key, uint32_t& key_line,
                      uint32_t& key_column) {
    if (taken == 0) {
      if (!at_end() && peek() == '}') return leave(more);
    } else {
      skip_ws();
      if (at_end()) return failed(eof("EOF while parsing an object"));
      if (peek() == '}') return leave(more);
      if (peek() != ',') return failed(fail_here("expected `,` or `}`"));
      advance();
      skip_ws();
    }
    if (at_end()) return failed(eof("EOF while parsing an object"));
    // An empty object has already left above, so a closing brace here can only follow a comma.
    if (peek() == '}') return failed(fail_here("trailing comma"));
    if (peek() != '"') return failed(fail_here("key must be a string"));
    // Callers may pass the same string for each member, and parse_string appends.
    key.clear();
    if (!parse_string(key)) return false;
    // Taken after the key was read, so this is the position of its closing quote: column 5 for the
    // key in {"id":1}.
    key_line = line_;
    key_column = column_;
    skip_ws();
    if (at_end()) return failed(eof("EOF while parsing an object"));
    if (peek() != ':') return failed(fail_here("expected `:`"));
    advance();
    skip_ws();
    more = true;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 0;
  int depth_ = 0;
  std::string error_;
};

// A value parsed before, handed out node by node; values are moved out of
// the tree, each is taken once.
class TreeSource final : public Source {
 public:
  // The tree belongs to the caller, must outlive this source and is emptied by reading. The false
  // passed to Source leaves positions out of the errors.
  explicit TreeSource(Node& root) : Source(false), next_(&root) {}

  Status value(Node& out) override {
    out = std::move(*next_);
    return Ok();
  }
  // Nothing to consume: the following next_item or next_member sets next_ from its index.
  Status skip() override { return Ok(); }
  bool null_follows() const override { return next_->kind == Node::Kind::kNull; }
  Status open(Node& head) override {
    // A scalar is handed over whole; for a container the head gets just its kind, and the children
    // stay in the tree for the calls that follow.
    if (next_->kind != Node::Kind::kArray && next_->kind != Node::Kind::kObject) return value(head);
    head.kind = next_->kind;
    entered_.push_back(next_);
    return Ok();
  }
  // Works on the innermost open container. It is closed only by the call that finds no more items,
  // so a reader must go on to that call before it returns to the outer container.
  Status next_item(size_t taken, bool& more) override {
    Node* array = entered_.back();
    more = taken < array->items.size();
    if (more) {
      next_ = &array->items[taken];
    } else {
      entered_.pop_back();
    }
    return Ok();
  }
  Status next_member(size_t taken, bool& more, std::string& key, uint32_t& key_line,
                     uint32_t& key_column) override {
    Node* object = entered_.back();
    more = taken < object->members.size();
    if (!more) {
      entered_.pop_back();
      return Ok();
    }
    Node::Member& m = object->members[taken];
    key = m.key;
    key_line = m.key_line;
    key_column = m.key_column;
    // The address stays valid because values are moved out while the vectors keep their size.
    next_ = &m.value;
    return Ok();
  }
  void next_position(uint32_t& line, uint32_t& column) const override {
    line = 0;
    column = 0;
  }

 private:
  Node* next_;
  std::vector<Node*> entered_;
};

// `depth` is the number of containers around v. On failure `n` is left half filled and `error`
// says why.
bool node_from_json_at(const Json& v, int depth, Node& n, std::string& error) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      n.kind = Node::Kind::kNull;
      return true;
    case Json::value_t::boolean:
      n.kind = Node::Kind::kBool;
      n.boolean = v.get<bool>();
      return true;
    case Json::value_t::number_unsigned:
      n.kind = Node::Kind::kUint;
      n.uint = v.get<uint64_t>();
      return true;
    case Json::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // Non-negative integers become kUint whichever way the Json stores them, just as the parser
      // reads them, so typed readers see one form.
      if (i >= 0) {
        n.kind = Node::Kind::kUint;
        n.uint = static_cast<uint64_t>(i);
      } else {
        n.kind = Node::Kind::kInt;
        n.int_ = i;
      }
      return true;
    }
    case Json::value_t::number_float:
      n.kind = Node::Kind::kFloat;
      n.real = v.get<double>();
      return true;
    case Json::value_t::string:
      n.kind = Node::Kind::kString;
      n.text = v.get_ref<const std::string&>();
      return true;
    case Json::value_t::binary:
      error = "invalid type: binary data";
      return false;
    case Json::value_t::array:
    case Json::value_t::object:
      break;
  }
  // The same limit as in the parser, and likewise applied to containers alone: a scalar inside the
  // deepest one is accepted.
  if (depth + 1 > kJsonMaxDepth) {
    error = "recursion limit exceeded";
    return false;
  }
  if (v.is_array()) {
    n.kind = Node::Kind::kArray;
    n.items.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      if (!node_from_json_at(v[i], depth + 1, n.items[i], error)) return false;
    }
    return true;
  }
  n.kind = Node::Kind::kObject;
  n.members.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) {
    n.members.emplace_back();
    n.members.back().key = it.key();
    if (!node_from_json_at(it.value(), depth + 1, n.members.back().value, error)) return false;
  }
  return true;
}

// Takes the shortest digits that read back as the same double and lays them out anew: plain
// notation for moderate sizes, otherwise an exponent. Whole values keep ".0", so they read back as
// doubles. JSON has no NaN or infinity, hence null.
std::string format_double(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // kk: where the decimal point falls relative to the first digit.
  const int n = static_cast<int>(digits.size());
  // 1500 arrives as 1.5e+03: digits "15", kk = 4 and k = 2.
  const int kk = exp10 + 1;
  const int k = kk - n;
  // Appends the missing zeros, so 1500 gives "1500.0". The limit of 16 lets 1e15 through in plain
  // form, while 1e16 has kk = 17 and stays "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits "125" and kk = 2.
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
    // 0.00001234 has kk = -4 and gets four zeros after the point; 0.000001 has kk = -5 and is
    // written "1e-6".
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Names a value for error messages. String text goes in as it is, without escapes.
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull: return "null";
    case Node::Kind::kBool: return n.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::kUint: return "integer `" + std::to_string(n.uint) + "`";
    case Node::Kind::kInt: return "integer `" + std::to_string(n.int_) + "`";
    case Node::Kind::kFloat: return "floating point `" + format_double(n.real) + "`";
    case Node::Kind::kString: return "string \"" + n.text + "\"";
    case Node::Kind::kArray: return "sequence";
    case Node::Kind::kObject: return "map";
  }
  return "value";
}

template <typename J>
std::string number_text(const J& v) {
  switch (v.type()) {
    case J::value_t::number_unsigned: return std::to_string(v.template get<uint64_t>());
    case J::value_t::number_integer: return std::to_string(v.template get<int64_t>());
    case J::value_t::number_float: return format_double(v.template get<double>());
    default: return "";
  }
}

// The one JSON writer behind both layouts; indent < 0 means compact.
template <typename J>
class Writer {
 public:
  explicit Writer(int indent) : indent_(indent) { out_.reserve(128); }

  // `level` is the nesting depth of v, which its closing bracket is indented to; children go one
  // deeper. False means a string or key was not valid UTF-8, and the text collected so far must
  // not be used.
  bool write(const J& v, int level) {
    switch (v.type()) {
      case J::value_t::null:
      case J::value_t::discarded:
      case J::value_t::binary:
        out_ += "null";
        return true;
      case J::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return true;
      case J::value_t::number_integer:
      case J::value_t::number_unsigned:
      case J::value_t::number_float:
        out_ += number_text(v);
        return true;
      case J::value_t::string:
        return write_string(v.template get_ref<const std::string&>());
      case J::value_t::array: {
        // Returns before any line break, so an empty array stays "[]" in the indented layout too.
        if (v.empty()) {
          out_ += "[]";
          return true;
        }
        out_ += '[';
        bool first = true;
        for (const J& item : v) {
          separator(first, level + 1);
          if (!write(item, level + 1)) return false;
        }
        newline(level);
        out_ += ']';
        return true;
      }
      case J::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return true;
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          separator(first, level + 1);
          if (!write_string(it.key())) return false;
          out_ += indent_ < 0 ? ":" : ": ";
          if (!write(it.value(), level + 1)) return false;
        }
        newline(level);
        out_ += '}';
        return true;
      }
    }
    return true;
  }

  // Moves the text out, so it is called once, after write has succeeded.
  std::string take() { return std::move(out_); }

 private:
  void newline(int level) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(level * indent_), ' ');
  }
  // The comma goes in front of each element but the first, so none is left before the closing
  // bracket.
  void separator(bool& first, int level) {
    if (!first) out_ += ',';
    first = false;
    newline(level);
  }

  bool write_string(const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    out_ += '"';
    size_t i = 0;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        char32_t cp;
        size_t len = decode_utf8(std::string_view(s).substr(i), &cp);
        if (len == 0) return false;
        out_.append(s, i, len);
        i += len;
        continue;
      }
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\t': out_ += "\\t"; break;
        case '\n': out_ += "\\n"; break;
        case '\f': out_ += "\\f"; break;
        case '\r': out_ += "\\r"; break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 15];
          } else {
            out_ += static_cast<char>(c);
          }
      }
      ++i;
    }
    out_ += '"';
    return true;
  }

  int indent_;
  std::string out_;
};

template <typename J>
Result<std::string> dump(const J& v, int indent) {
  Writer<J> w(indent);
  if (!w.write(v, 0)) return Err("invalid UTF-8 in string");
  return w.take();
}

}  // namespace

Err Source::fail(const Node& node, const std::string& message) const {
  return fail_at(node.line, node.column, message);
}

Err Source::fail_at(uint32_t line, uint32_t column, const std::string& message) const {
  // Nodes made from a parsed value have no position worth showing.
  if (!from_text_) return Err(message);
  return Err(message + position_suffix(line, column));
}

Err Source::invalid_type(const Node& node, const std::string& expected) const {
  return fail(node, "invalid type: " + describe(node) + ", expected " + expected);
}

Result<Node> parse_node(std::string_view text) { return Parser(text).parse_document(); }

Status read_text(std::string_view text, const std::function<Status(Source&)>& read) {
  Parser parser(text);
  // Holds the reader's own verdict, which the parser's error_ knows nothing of. It stays Ok when
  // the text is empty, as `read` is then not called, and s carries the error.
  Status record = Ok();
  Status s = parser.read_document([&] {
    record = read(parser);
    return static_cast<bool>(record);
  });
  if (s) return s;
  // The value failed: a text that is not JSON at all says so first, as it
  // would had the whole text been parsed before reading.
  if (!record) {
    if (Result<Node> whole = parse_node(text); !whole) return whole.err();
    return record;
  }
  return s;
}

Status read_parsed(const Json& value, const std::function<Status(Source&)>& read) {
  // Reading moves values out of its source, so it works on a copy and `value` stays as it was.
  Result<Node> root = node_from_json(value);
  if (!root) return root.err();
  TreeSource source(*root);
  return read(source);
}

Result<Node> node_from_json(const Json& value) {
  Node n;
  std::string error;
  if (!node_from_json_at(value, 0, n, error)) return Err(error);
  return n;
}

Json node_to_json(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull: return nullptr;
    case Node::Kind::kBool: return n.boolean;
    case Node::Kind::kUint: return n.uint;
    case Node::Kind::kInt: return n.int_;
    case Node::Kind::kFloat: return n.real;
    case Node::Kind::kString: return n.text;
    case Node::Kind::kArray: {
      Json a = Json::array();
      for (const Node& item : n.items) a.push_back(node_to_json(item));
      return a;
    }
    case Node::Kind::kObject: {
      Json o = Json::object();
      // Assignment, so a repeated key keeps its last value.
      for (const Node::Member& m : n.members) o[m.key] = node_to_json(m.value);
      return o;
    }
  }
  return nullptr;
}

// `out` is written only on success, so a default set beforehand survives a failed read.
Status read_value(Source& src, std::string& out) {
  Node n;
  if (Status s = src.value(n); !s) return s;
  if (n.kind != Node::Kind::kString) return src.invalid_type(n, "a string");
  out = std::move(n.text);
  return Ok();
}

Status read_value(Source& src, bool& out) {
  Node n;
  if (Status s = src.value(n); !s) return s;
  if (n.kind != Node::Kind::kBool) return src.invalid_type(n, "a boolean");
  out = n.boolean;
  return Ok();
}

// An unsigned integer up to `max`: negative or larger integers are invalid
// values, fractions and every other kind invalid types.
template <typename U>
Status read_unsigned(Source& src, U& out, const char* expected) {
  Node n;
  if (Status s = src.value(n); !s) return s;
  // For a u16 field 65535 passes, 65536 is an invalid value, and 80.0 is an invalid type because
  // it was read as a double.
  if (n.kind == Node::Kind::kUint && n.uint <= std::numeric_limits<U>::max()) {
    out = static_cast<U>(n.uint);
    return Ok();
  }
  if (n.kind == Node::Kind::kUint || n.kind == Node::Kind::kInt) {
    return src.fail(n, "invalid value: " + describe(n) + ", expected " + expected);
  }
  return src.invalid_type(n, expected);
}

Status read_value(Source& src, uint16_t& out) { return read_unsigned(src, out, "u16"); }

Status read_value(Source& src, uint64_t& out) { return read_unsigned(src, out, "u64"); }

// Accepts every kind of value, null included, which lets a record carry a field of free form.
Status read_value(Source& src, Json& out) {
  Node n;
  if (Status s = src.value(n); !s) return s;
  out = node_to_json(n);
  return Ok();
}

Status read_value(Source& src, std::map<std::string, std::string>& out) {
  Node head;
  if (Status s = src.open(head); !s) return s;
  if (head.kind != Node::Kind::kObject) return src.invalid_type(head, "a map");
  // Cleared once the value is known to be an object. A failure further on leaves the members read
  // up to then in `out`.
  out.clear();
  std::string key;
  for (size_t taken = 0;; ++taken) {
    bool more = false;
    uint32_t key_line = 0, key_column = 0;
    if (Status s = src.next_member(taken, more, key, key_line, key_column); !s) return s;
    if (!more) return Ok();
    std::string value;
    if (Status s = read_value(src, value); !s) return s;
    // A repeated key overwrites, so the last value wins, as in node_to_json.
    out[key] = std::move(value);
  }
}

OrderedJson write_value(const std::string& v) { return v; }
OrderedJson write_value(bool v) { return v; }
OrderedJson write_value(uint16_t v) { return v; }
OrderedJson write_value(uint64_t v) { return v; }
OrderedJson write_value(const Json& v) { return OrderedJson(v); }
OrderedJson write_value(const std::map<std::string, std::string>& v) {
  OrderedJson o = OrderedJson::object();
  // A std::map is walked in key order, so the members come out sorted.
  for (const auto& [k, val] : v) o[k] = val;
  return o;
}

}  // namespace json_detail

Result<Json> parse_json(std::string_view text) {
  Result<json_detail::Node> n = json_detail::parse_node(text);
  if (!n) return n.err();
  return json_detail::node_to_json(*n);
}

// Indents by two spaces per level. Failure means that a string or key in the value is not valid
// UTF-8.
Result<std::string> to_pretty_json(const Json& value) { return json_detail::dump(value, 2); }
Result<std::string> to_pretty_json(const OrderedJson& value) { return json_detail::dump(value, 2); }
Result<std::string> to_compact_json(const Json& value) { return json_detail::dump(value, -1); }
Result<std::string> to_compact_json(const OrderedJson& value) {
  return json_detail::dump(value, -1);
}

// Gives the same spelling as the writer: the integer 5 is "5", the double 5 is "5.0". A value that
// is not a number gives an empty string.
std::string json_number_text(const Json& number) { return json_detail::number_text(number); }

}  // namespace velmora
