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

// Strict recursive-descent reader over the whole text. Tracks the line and
// the count of characters consumed on it, which is the column of the last
// consumed character (0 before the first one).
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Node> parse_document() {
    skip_ws();
    if (at_end()) return eof("EOF while parsing a value");
    Node n;
    if (!parse_value(n, 0)) return Err(error_);
    skip_ws();
    if (!at_end()) return fail_here("trailing characters");
    return n;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }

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

  void mark(Node& n) const {
    n.line = line_;
    n.column = column_ + 1;
  }

  bool parse_value(Node& n, int depth) {
    if (at_end()) return failed(eof("EOF while parsing a value"));
    mark(n);
    switch (peek()) {
      case 'n': return parse_literal("null", n, Node::Kind::kNull, false);
      case 't': return parse_literal("true", n, Node::Kind::kBool, true);
      case 'f': return parse_literal("false", n, Node::Kind::kBool, false);
      case '"':
        n.kind = Node::Kind::kString;
        return parse_string(n.text);
      case '[': return parse_array(n, depth + 1);
      case '{': return parse_object(n, depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(n);
        return failed(fail_here("expected value"));
    }
  }

  bool parse_literal(std::string_view word, Node& n, Node::Kind kind, bool value) {
    for (char c : word) {
      if (at_end()) return failed(eof("EOF while parsing a value"));
      if (peek() != static_cast<unsigned char>(c)) return failed(fail_here("expected value"));
      advance();
    }
    n.kind = kind;
    n.boolean = value;
    return true;
  }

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
      if (!at_end() && peek() >= '0' && peek() <= '9') return failed(fail_here("invalid number"));
    } else if (!digits()) {
      return false;
    }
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
        if (r.ec == std::errc() && v != 0) {
          n.kind = Node::Kind::kInt;
          n.int_ = v;
          return true;
        }
      } else {
        uint64_t v = 0;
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
      for (char c : e) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
      if (minus) exponent = -exponent;
    }
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t first_digit = mantissa.find_first_of("123456789");
    if (first_digit == std::string_view::npos) return -1;  // zero
    const int64_t order = first_digit < point ? static_cast<int64_t>(point - first_digit)
                                              : -static_cast<int64_t>(first_digit - point - 1);
    return order + exponent;
  }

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

  bool parse_string(std::string& out) {
    advance();  // opening quote
    while (true) {
      if (at_end()) return failed(eof("EOF while parsing a string"));
      unsigned char c = peek();
      if (c == '"') {
        advance();
        return true;
      }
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
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  bool enter(int depth) {
    if (depth > kJsonMaxDepth) return failed(fail_here("recursion limit exceeded"));
    advance();
    skip_ws();
    return true;
  }

  bool parse_array(Node& n, int depth) {
    n.kind = Node::Kind::kArray;
    if (!enter(depth)) return false;
    if (!at_end() && peek() == ']') {
      advance();
      return true;
    }
    while (true) {
      n.items.emplace_back();
      if (!parse_value(n.items.back(), depth)) return false;
      skip_ws();
      if (at_end()) return failed(eof("EOF while parsing a list"));
      if (peek() == ']') {
        advance();
        return true;
      }
      if (peek() != ',') return failed(fail_here("expected `,` or `]`"));
      advance();
      skip_ws();
      if (!at_end() && peek() == ']') return failed(fail_here("trailing comma"));
    }
  }

  bool parse_object(Node& n, int depth) {
    n.kind = Node::Kind::kObject;
    if (!enter(depth)) return false;
    if (!at_end() && peek() == '}') {
      advance();
      return true;
    }
    while (true) {
      if (at_end()) return failed(eof("EOF while parsing an object"));
      if (peek() == '}') return failed(fail_here("trailing comma"));
      if (peek() != '"') return failed(fail_here("key must be a string"));
      n.members.emplace_back();
      Node::Member& m = n.members.back();
      if (!parse_string(m.key)) return false;
      m.key_line = line_;
      m.key_column = column_;
      skip_ws();
      if (at_end()) return failed(eof("EOF while parsing an object"));
      if (peek() != ':') return failed(fail_here("expected `:`"));
      advance();
      skip_ws();
      if (!parse_value(m.value, depth)) return false;
      skip_ws();
      if (at_end()) return failed(eof("EOF while parsing an object"));
      if (peek() == '}') {
        advance();
        return true;
      }
      if (peek() != ',') return failed(fail_here("expected `,` or `}`"));
      advance();
      skip_ws();
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 0;
  std::string error_;
};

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
  const int kk = exp10 + 1;
  const int k = kk - n;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, kk);
    out += '.';
    out += digits.substr(kk);
  } else if (kk > -5 && kk <= 0) {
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

  std::string take() { return std::move(out_); }

 private:
  void newline(int level) {
    if (indent_ < 0) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(level * indent_), ' ');
  }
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

Err Reader::fail(const Node& node, const std::string& message) const {
  return fail_at(node.line, node.column, message);
}

Err Reader::fail_at(uint32_t line, uint32_t column, const std::string& message) const {
  if (!from_text) return Err(message);
  return Err(message + position_suffix(line, column));
}

Err Reader::invalid_type(const Node& node, const std::string& expected) const {
  return fail(node, "invalid type: " + describe(node) + ", expected " + expected);
}

Result<Node> parse_node(std::string_view text) { return Parser(text).parse_document(); }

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

Status read_value(const Reader& r, const Node& n, std::string& out) {
  if (n.kind != Node::Kind::kString) return r.invalid_type(n, "a string");
  out = n.text;
  return Ok();
}

Status read_value(const Reader& r, const Node& n, bool& out) {
  if (n.kind != Node::Kind::kBool) return r.invalid_type(n, "a boolean");
  out = n.boolean;
  return Ok();
}

// An unsigned integer up to `max`: negative or larger integers are invalid
// values, fractions and every other kind invalid types.
template <typename U>
Status read_unsigned(const Reader& r, const Node& n, U& out, const char* expected) {
  if (n.kind == Node::Kind::kUint && n.uint <= std::numeric_limits<U>::max()) {
    out = static_cast<U>(n.uint);
    return Ok();
  }
  if (n.kind == Node::Kind::kUint || n.kind == Node::Kind::kInt) {
    return r.fail(n, "invalid value: " + describe(n) + ", expected " + expected);
  }
  return r.invalid_type(n, expected);
}

Status read_value(const Reader& r, const Node& n, uint16_t& out) {
  return read_unsigned(r, n, out, "u16");
}

Status read_value(const Reader& r, const Node& n, uint64_t& out) {
  return read_unsigned(r, n, out, "u64");
}

Status read_value(const Reader&, const Node& n, Json& out) {
  out = node_to_json(n);
  return Ok();
}

Status read_value(const Reader& r, const Node& n, std::map<std::string, std::string>& out) {
  if (n.kind != Node::Kind::kObject) return r.invalid_type(n, "a map");
  out.clear();
  for (const Node::Member& m : n.members) {
    std::string value;
    Status s = read_value(r, m.value, value);
    if (!s) return s;
    out[m.key] = std::move(value);
  }
  return Ok();
}

OrderedJson write_value(const std::string& v) { return v; }
OrderedJson write_value(bool v) { return v; }
OrderedJson write_value(uint16_t v) { return v; }
OrderedJson write_value(uint64_t v) { return v; }
OrderedJson write_value(const Json& v) { return OrderedJson(v); }
OrderedJson write_value(const std::map<std::string, std::string>& v) {
  OrderedJson o = OrderedJson::object();
  for (const auto& [k, val] : v) o[k] = val;
  return o;
}

}  // namespace json_detail

Result<Json> parse_json(std::string_view text) {
  Result<json_detail::Node> n = json_detail::parse_node(text);
  if (!n) return n.err();
  return json_detail::node_to_json(*n);
}

Result<std::string> to_pretty_json(const Json& value) { return json_detail::dump(value, 2); }
Result<std::string> to_pretty_json(const OrderedJson& value) { return json_detail::dump(value, 2); }
Result<std::string> to_compact_json(const Json& value) { return json_detail::dump(value, -1); }
Result<std::string> to_compact_json(const OrderedJson& value) {
  return json_detail::dump(value, -1);
}

std::string json_number_text(const Json& number) { return json_detail::number_text(number); }

}  // namespace velmora
