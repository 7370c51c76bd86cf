// The JSON layer: a strict parser, generic value trees, the writers and a
// declarative strict record reader/writer.
//
// Generic values are `Json` (nlohmann::json; objects keep their members
// sorted by the bytes of their keys, a key repeated in the input keeps its
// last value). Records that must keep their declaration order are written
// through `OrderedJson`.
//
// Parsing (`parse_json`, `read_record_text`) is our own strict RFC 8259
// reader: nesting deeper than 127 arrays/objects fails, input must be valid
// UTF-8, lone surrogate escapes and numbers that overflow a double fail, and
// every message ends with " at line L column C" (columns count characters).
//
// Writers escape `"` `\` and U+0000..U+001F (\b \t \n \f \r, else \u00xx in
// lower-case hex) and write everything else, "/" and non-ASCII included, as
// UTF-8. Integers print as digits, other numbers in shortest round-trip form
// with at least one digit after the point (2.0, 1e16, 1.5e-7); NaN and
// infinities print as null. A text that is not valid UTF-8 makes the writer
// fail with "invalid UTF-8 in string" rather than write a broken file.
//
// Records. A record is described once, in declaration order, by a function
// `record_spec` that argument-dependent lookup finds next to the type:
//
//   struct AppRouteItem { std::string processName; std::string mode; };
//   struct AppSettings {
//     std::string core = "mihomo";
//     std::vector<AppRouteItem> appRoutes;
//   };
//   const RecordSpec<AppRouteItem>& record_spec(const AppRouteItem*) {
//     static const RecordSpec<AppRouteItem> spec("AppRouteItem", {
//         field("processName", &AppRouteItem::processName, Presence::kRequired),
//         field("mode", &AppRouteItem::mode, Presence::kRequired),
//     });
//     return spec;
//   }
//   const RecordSpec<AppSettings>& record_spec(const AppSettings*) {
//     static const RecordSpec<AppSettings> spec("AppSettings", {
//         field("core", &AppSettings::core, Presence::kDefault),
//         field("appRoutes", &AppSettings::appRoutes, Presence::kDefault),
//     });
//     return spec;
//   }
//   Result<AppSettings> a = read_record_text<AppSettings>(file_text);
//   Result<AppSettings> b = read_record_value<AppSettings>(json_argument);
//   Result<std::string> c = to_pretty_json(record_to_json(*a));
//
// Member types: std::string, bool, uint16_t (0..65535, no fraction),
// uint64_t (no sign, no fraction), Json
// (any value), std::vector<M>, std::map<std::string, std::string> (a JSON
// object; a repeated key keeps its last value), std::optional<M> (null means
// absent) and any type with a `record_spec`. A custom reader
// `Result<M> (*)(const Json&)` may be given as the fourth argument of
// `field`; its message gets the position appended. read_record_text,
// read_record_value and record_to_json also take any of these types directly
// (a list of records, a text...), e.g. for one command argument.
//
// Reading rules, the same for text and for a parsed value:
// - a record is a JSON object or an array of its fields in declaration order;
//   anything else is "invalid type: ..., expected struct Name";
// - object form: unknown keys are skipped (their value must still be
//   well-formed), a repeated field is "duplicate field `key`", an absent
//   field takes the struct's own default (kDefault), std::nullopt (optional
//   member) or fails with "missing field `key`" (kRequired);
// - array form: a short array leaves kDefault fields at their defaults and
//   fails at any other field with "invalid length N, expected struct Name
//   with K elements"; a long array fails with "trailing characters" in text
//   and "invalid length N, expected fewer elements in array" for a value;
// - null is a wrong type except for std::optional members;
// - text: only space, tab, LF and CR may surround the value; empty input is
//   "EOF while parsing a value", a byte-order mark "expected value".
//
// Thread rules: every function is reentrant; specs are immutable after their
// static initialisation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/common/result.h"

namespace velmora {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deepest accepted nesting of arrays and objects.
inline constexpr int kJsonMaxDepth = 127;

[[nodiscard]] Result<Json> parse_json(std::string_view text);

// Pretty: two-space indent, one member/element per line, `": "`, empty
// containers as [] and {}, no final line end. Compact: no white space.
[[nodiscard]] Result<std::string> to_pretty_json(const Json& value);
[[nodiscard]] Result<std::string> to_pretty_json(const OrderedJson& value);
[[nodiscard]] Result<std::string> to_compact_json(const Json& value);
[[nodiscard]] Result<std::string> to_compact_json(const OrderedJson& value);

// How the writer prints a number value (integers as digits, floats in
// shortest round-trip form); "" for a value that is not a number.
std::string json_number_text(const Json& number);

// ---------------------------------------------------------------------------
// Record reader internals. Records use the declarations further below.
namespace json_detail {

// One parsed value that keeps what a record reader needs and a generic tree
// drops: repeated keys, member order and where each value ended.
struct Node {
  enum class Kind { kNull, kBool, kUint, kInt, kFloat, kString, kArray, kObject };
  struct Member;
  Kind kind = Kind::kNull;
  bool boolean = false;
  uint64_t uint = 0;
  int64_t int_ = 0;
  double real = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;
  uint32_t line = 0;  // 0 when the node came from a parsed value
  uint32_t column = 0;
};
struct Node::Member {
  std::string key;
  uint32_t key_line = 0;
  uint32_t key_column = 0;
  Node value;
};

// Where a record reader takes its values from, one at a time in document
// order: the strict parser over a text (records are read while it parses,
// without a tree in between), or a value parsed before. A failure carries
// the reader's message, with the position when the input is text.
class Source {
 public:
  explicit Source(bool from_text) : from_text_(from_text) {}
  virtual ~Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool from_text() const { return from_text_; }

  // The next value whole (an array or object with everything in it).
  virtual Status value(Node& out) = 0;
  // Drops the next value; a text is still checked.
  virtual Status skip() = 0;
  // Whether the next value is null (for a text: starts like null).
  virtual bool null_follows() const = 0;
  // The start of the next value: an array or object is entered (`head` gets
  // its kind and position, its contents come through next_item or
  // next_member); any other value is read whole into `head`.
  virtual Status open(Node& head) = 0;
  // After `taken` items of the entered array: whether one more follows; the
  // array is left when none does.
  virtual Status next_item(size_t taken, bool& more) = 0;
  // After `taken` members of the entered object: whether one more follows,
  // its key and where the key ended; the object is left when none does.
  virtual Status next_member(size_t taken, bool& more, std::string& key, uint32_t& key_line,
                             uint32_t& key_column) = 0;
  // Where the next value starts (0, 0 for a parsed value).
  virtual void next_position(uint32_t& line, uint32_t& column) const = 0;

  // A failure at `node`: message plus its position when the input was text.
  Err fail(const Node& node, const std::string& message) const;
  Err fail_at(uint32_t line, uint32_t column, const std::string& message) const;
  Err invalid_type(const Node& node, const std::string& expected) const;

 private:
  bool from_text_;
};

Result<Node> parse_node(std::string_view text);
Result<Node> node_from_json(const Json& value);
Json node_to_json(const Node& node);

// Reads a whole text through `read`, which takes exactly one value; only
// white space may surround it. A text that is not JSON fails with the
// parser's message even where `read` failed earlier on a value.
Status read_text(std::string_view text, const std::function<Status(Source&)>& read);
// The same over a parsed value.
Status read_parsed(const Json& value, const std::function<Status(Source&)>& read);

Status read_value(Source& src, std::string& out);
Status read_value(Source& src, bool& out);
Status read_value(Source& src, uint16_t& out);
Status read_value(Source& src, uint64_t& out);
Status read_value(Source& src, Json& out);
Status read_value(Source& src, std::map<std::string, std::string>& out);
OrderedJson write_value(const std::string& v);
OrderedJson write_value(bool v);
OrderedJson write_value(uint16_t v);
OrderedJson write_value(uint64_t v);
OrderedJson write_value(const Json& v);
OrderedJson write_value(const std::map<std::string, std::string>& v);

}  // namespace json_detail

enum class Presence {
  kRequired,  // must be given (an optional member may be left out of an object)
  kDefault,   // may be left out; keeps the value of a default-constructed record
};

template <typename T>
struct FieldSpec {
  std::string key;
  Presence presence;
  bool nullable_absent;  // an optional member: absent from an object = nullopt
  std::function<Status(json_detail::Source&, T&)> read;
  std::function<OrderedJson(const T&)> write;
};

template <typename T>
class RecordSpec {
 public:
  RecordSpec(std::string name, std::vector<FieldSpec<T>> fields)
      : name_(std::move(name)), fields_(std::move(fields)) {}
  const std::string& name() const { return name_; }
  const std::vector<FieldSpec<T>>& fields() const { return fields_; }

  Status read(json_detail::Source& src, T& out) const;
  OrderedJson write(const T& value) const;

 private:
  std::string name_;
  std::vector<FieldSpec<T>> fields_;
};

namespace json_detail {

template <typename M>
struct IsOptional : std::false_type {};
template <typename M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <typename M>
Status read_value(Source& src, std::vector<M>& out);
template <typename M>
Status read_value(Source& src, std::optional<M>& out);
template <typename M, typename = decltype(record_spec(static_cast<const M*>(nullptr)))>
Status read_value(Source& src, M& out) {
  return record_spec(static_cast<const M*>(nullptr)).read(src, out);
}

template <typename M>
Status read_value(Source& src, std::vector<M>& out) {
  Node head;
  if (Status s = src.open(head); !s) return s;
  if (head.kind != Node::Kind::kArray) return src.invalid_type(head, "a sequence");
  out.clear();
  for (size_t taken = 0;; ++taken) {
    bool more = false;
    if (Status s = src.next_item(taken, more); !s) return s;
    if (!more) return Ok();
    if (Status s = read_value(src, out.emplace_back()); !s) return s;
  }
}

template <typename M>
Status read_value(Source& src, std::optional<M>& out) {
  if (src.null_follows()) {
    Node null;
    if (Status s = src.value(null); !s) return s;
    out.reset();
    return Ok();
  }
  M m{};
  Status s = read_value(src, m);
  if (!s) return s;
  out = std::move(m);
  return Ok();
}

template <typename M>
OrderedJson write_value(const std::vector<M>& v);
template <typename M>
OrderedJson write_value(const std::optional<M>& v);
template <typename M, typename = decltype(record_spec(static_cast<const M*>(nullptr)))>
OrderedJson write_value(const M& v) {
  return record_spec(static_cast<const M*>(nullptr)).write(v);
}

template <typename M>
OrderedJson write_value(const std::vector<M>& v) {
  OrderedJson a = OrderedJson::array();
  for (const M& m : v) a.push_back(write_value(m));
  return a;
}

template <typename M>
OrderedJson write_value(const std::optional<M>& v) {
  return v ? write_value(*v) : OrderedJson(nullptr);
}

}  // namespace json_detail

// A field stored in `member`, read and written by its type's rules.
template <typename T, typename M>
FieldSpec<T> field(std::string key, M T::*member, Presence presence) {
  return FieldSpec<T>{
      std::move(key), presence, json_detail::IsOptional<M>::value,
      [member](json_detail::Source& src, T& out) { return json_detail::read_value(src, out.*member); },
      [member](const T& v) { return json_detail::write_value(v.*member); }};
}

// A field with its own reader over the generic value (null included); its
// error text gets the position appended. Written by the member's type.
template <typename T, typename M>
FieldSpec<T> field(std::string key, M T::*member, Presence presence,
                   Result<M> (*custom)(const Json&)) {
  return FieldSpec<T>{
      std::move(key), presence, false,
      [member, custom](json_detail::Source& src, T& out) -> Status {
        json_detail::Node n;
        if (Status s = src.value(n); !s) return s;
        Result<M> v = custom(json_detail::node_to_json(n));
        if (!v) return src.fail(n, v.error());
        out.*member = std::move(*v);
        return Ok();
      },
      [member](const T& v) { return json_detail::write_value(v.*member); }};
}

template <typename T>
Status RecordSpec<T>::read(json_detail::Source& src, T& out) const {
  using json_detail::Node;
  Node head;
  if (Status s = src.open(head); !s) return s;
  const size_t count = fields_.size();
  if (head.kind == Node::Kind::kArray) {
    size_t taken = 0;
    bool more = true;
    for (size_t i = 0; i < count; ++i) {
      if (more) {
        if (Status s = src.next_item(taken, more); !s) return s;
      }
      if (more) {
        if (Status s = fields_[i].read(src, out); !s) return s;
        ++taken;
      } else if (fields_[i].presence != Presence::kDefault) {
        return src.fail(head, "invalid length " + std::to_string(taken) + ", expected struct " +
                                  name_ + " with " + std::to_string(count) + " elements");
      }
    }
    if (more) {
      if (Status s = src.next_item(taken, more); !s) return s;
    }
    if (!more) return Ok();
    if (src.from_text()) {
      uint32_t line = 0, column = 0;
      src.next_position(line, column);
      return src.fail_at(line, column, "trailing characters");
    }
    for (; more; ++taken) {
      if (Status s = src.skip(); !s) return s;
      if (Status s = src.next_item(taken + 1, more); !s) return s;
    }
    return src.fail(head, "invalid length " + std::to_string(taken) +
                              ", expected fewer elements in array");
  }
  if (head.kind != Node::Kind::kObject) return src.invalid_type(head, "struct " + name_);
  std::vector<bool> seen(count, false);
  std::string key;
  size_t expected = 0;  // members usually come in declaration order
  for (size_t taken = 0;; ++taken) {
    bool more = false;
    uint32_t key_line = 0, key_column = 0;
    if (Status s = src.next_member(taken, more, key, key_line, key_column); !s) return s;
    if (!more) break;
    size_t i = expected;
    for (size_t tried = 0; tried < count && fields_[i].key != key; ++tried) i = (i + 1) % count;
    if (count == 0 || fields_[i].key != key) {
      if (Status s = src.skip(); !s) return s;
      continue;
    }
    if (seen[i]) return src.fail_at(key_line, key_column, "duplicate field `" + key + "`");
    seen[i] = true;
    expected = (i + 1) % count;
    if (Status s = fields_[i].read(src, out); !s) return s;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!seen[i] && fields_[i].presence == Presence::kRequired && !fields_[i].nullable_absent) {
      return src.fail(head, "missing field `" + fields_[i].key + "`");
    }
  }
  return Ok();
}

template <typename T>
OrderedJson RecordSpec<T>::write(const T& value) const {
  OrderedJson o = OrderedJson::object();
  for (const FieldSpec<T>& f : fields_) o[f.key] = f.write(value);
  return o;
}

// Reads a whole text as one T: white space around it only. T is a record or
// any member type above (a list of records, a text, ...).
template <typename T>
[[nodiscard]] Result<T> read_record_text(std::string_view text) {
  T out{};
  Status s = json_detail::read_text(
      text, [&out](json_detail::Source& src) { return json_detail::read_value(src, out); });
  if (!s) return s.err();
  return out;
}

// Reads an already parsed value as one T by the same rules.
template <typename T>
[[nodiscard]] Result<T> read_record_value(const Json& value) {
  T out{};
  Status s = json_detail::read_parsed(
      value, [&out](json_detail::Source& src) { return json_detail::read_value(src, out); });
  if (!s) return s.err();
  return out;
}

// T (a record or any member type) as a value; records keep their keys in
// declaration order and write every field, absent optional ones as null.
template <typename T>
OrderedJson record_to_json(const T& value) {
  return json_detail::write_value(value);
}

}  // namespace velmora
