/*
 * Table-driven tests that push JSON text through the parser, the writers and the record reader,
 * and compare exact output or exact error text, positions included. Small helpers reduce a read to
 * one string, either the record's compact form or a prefixed error, so a row needs only an input
 * and an expected string. The record tests run text through two routes, straight from text and by
 * way of a parsed value, because the two report errors differently. The last test runs an external
 * suite of base64 bodies, loaded from a directory that an environment variable can override. Tests
 * share only constants and helpers, so they can run in any order.
 */
#include "native/common/json.h"
#include "native/common/json_test_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

using namespace json_fixture;

// What a Prefs record prints as when the input sets nothing. Members stand in declaration order,
// and prefs_with overwrites them in place, so a field added to or moved in the record must be
// changed here too.
const char kDefaultPrefs[] =
    R"({"link":"","autoConnect":false,"core":"mihomo","routes":[],"dns":null,)"
    R"("hosts":{},"rules":[],"version":"","fake":null})";

// A writer failure becomes ordinary text, so the caller's comparison fails and shows the reason
// instead of dereferencing a failed result. The parameter is OrderedJson because the expected
// strings depend on member order.
std::string compact(const OrderedJson& v) {
  Result<std::string> s = to_compact_json(v);
  return s ? *s : "WRITER FAILED: " + s.error();
}

// Reads straight from the text, so errors carry a line and column. The record is converted back to
// JSON before printing, which makes filled-in defaults and dropped unknown members visible to the
// comparison.
template <typename T>
std::string read_text(std::string_view text) {
  Result<T> r = read_record_text<T>(text);
  return r ? compact(record_to_json(*r)) : "ERROR " + r.error();
}

// Parses first and reads the record from the value, so errors carry no position. Repeated keys
// have already collapsed to the last one by then, and the reader cannot report them. The PARSE
// prefix keeps a parser refusal apart from a reader refusal, which gets ERROR.
template <typename T>
std::string read_value(std::string_view text) {
  Result<Json> v = parse_json(text);
  if (!v) return "PARSE " + v.error();
  Result<T> r = read_record_value<T>(*v);
  return r ? compact(record_to_json(*r)) : "ERROR " + r.error();
}

// Builds the expected text for a record that differs from the default in a few members. Each given
// member replaces the whole old value without merging, so a row that sets dns must spell out type,
// url and ip, nulls included.
std::string prefs_with(const std::string& members) {
  OrderedJson extra = OrderedJson::parse(members);
  // Keep declaration order: start from the default record and overwrite.
  OrderedJson o = OrderedJson::parse(kDefaultPrefs);
  // Assigning to a key that exists keeps its place, so core stays third whatever order the caller
  // lists. A key missing from the defaults would be appended at the end.
  for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
  return compact(o);
}

// One table row. In the rejecting tests, expected is the bare error message; the record tests add
// the ERROR prefix when they compare.
struct Case {
  std::string input;
  std::string expected;
};

// Objects come out sorted, and a repeated key keeps its last value. Integers stay exact up to
// 18446744073709551615; one more turns into a double and prints as 1.8446744073709552e19. A number
// too small for a double becomes zero with its sign kept, while 0.01e310 is accepted because its
// value, 1e308, still fits.
TEST(ParseJson, AcceptsAndNormalises) {
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {" \t\r\n[true ,false, null ]\n", "[true,false,null]"},
      {"[1,-2,1.5,2.0,1e3,1E+2,1e16,1e15,1e-7,0.001,0.0001,1.25e-5,-0]",
       "[1,-2,1.5,2.0,1000.0,100.0,1e16,1000000000000000.0,1e-7,0.001,0.0001,0.0000125,-0.0]"},
      {"[1e-400,-1e-400,0.000e999999999999999999,100e-325,0.01e310]", "[0.0,-0.0,0.0,1e-323,1e308]"},
      {"[18446744073709551615,18446744073709551616,-9223372036854775808]",
       "[18446744073709551615,1.8446744073709552e19,-9223372036854775808]"},
      {R"(["\u00e9\/\ud83d\ude00\"\\\b\f\n\r\t\u0001\u001F"])",
       "[\"\xC3\xA9/\xF0\x9F\x98\x80\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\"]"},
      {"\"\xD0\x96\"", "\"\xD0\x96\""},
      {"{\"\":{}}", R"({"":{}})"},
      {"[[],{}]", "[[],{}]"},
  };
  for (const Case& c : cases) {
    Result<Json> v = parse_json(c.input);
    ASSERT_TRUE(v.ok()) << c.input << ": " << v.error();
    EXPECT_EQ(*to_compact_json(*v), c.expected) << c.input;
  }
}

// Columns start at 1 and name the offending character; at end of input they give the length of the
// last line, hence column 0 for empty text. A multi-byte character counts as one column: in the
// row with D0 96 D0, the quote is 1, the two-byte letter 2 and the stray byte 3. A number out of
// range is reported at the character after it, so [1e400] gives 7, or at its last digit when
// nothing follows.
TEST(ParseJson, RejectsWithPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"\n\n  x", "expected value at line 3 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 7"},
      {"[-1e999999999999999999999]", "number out of range at line 1 column 26"},
      {"[0.0001e313]", "number out of range at line 1 column 12"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      {"[tru]", "expected value at line 1 column 5"},
      {"[nul", "EOF while parsing a value at line 1 column 4"},
      {"[", "EOF while parsing a value at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 14"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"\"\xFF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xC0\xAF\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xD0\x96\xD0\" ", "invalid UTF-8 in string at line 1 column 3"},
      {"[NaN]", "expected value at line 1 column 2"},
  };
  for (const Case& c : cases) {
    Result<Json> v = parse_json(c.input);
    ASSERT_FALSE(v.ok()) << c.input;
    EXPECT_EQ(v.error(), c.expected) << c.input;
  }
}

TEST(ParseJson, NestingLimitIs127Levels) {
  for (const char* open_close : {"[]", "{}"}) {
    // Builds exactly depth open containers and closes them all. Depth 3 gives [[[]]] or
    // {"k":{"k":{}}}; the inner objects need a key because an object cannot directly hold another
    // one.
    auto nested = [&](int depth) {
      std::string s;
      for (int i = 0; i < depth; ++i) {
        if (open_close[0] == '{' && i > 0) s += "\"k\":";
        s += open_close[0];
        if (open_close[0] == '{' && i == depth - 1) s.pop_back(), s += "{";
      }
      for (int i = 0; i < depth; ++i) s += open_close[1];
      return s;
    };
    std::string ok = nested(127);
    ASSERT_TRUE(parse_json(ok).ok()) << open_close;
    Result<Json> deep = parse_json(nested(128));
    ASSERT_FALSE(deep.ok());
    // Only the text before the column number is compared, because 128 levels of objects take more
    // characters than 128 levels of arrays and so fail at a different column.
    EXPECT_NE(deep.error().find("recursion limit exceeded at line 1 column "), std::string::npos);
    // Far deeper input fails the same way instead of exhausting the stack.
    EXPECT_FALSE(parse_json(std::string(100000, open_close[0])).ok());
  }
}

// Covers two-space indentation, empty containers kept on one line, and no newline after the last
// brace. Control characters below 0x20 are escaped, while 0x7F and Cyrillic letters are written as
// they are.
TEST(JsonWriter, PrettyLayout) {
  OrderedJson v = OrderedJson::parse(
      R"({"url":"https://h/x?a=\"q\"&b=\\","flag":false,"empty":[],"map":{},)"
      R"("list":[{"p":"a.exe","m":"vpn"},1,[2]],"n":null})");
  // OrderedJson appends a new key, so text is expected last in both layouts.
  v["text"] = "Подписка\x01\x1f\x7f";
  EXPECT_EQ(*to_pretty_json(v),
            "{\n"
            "  \"url\": \"https://h/x?a=\\\"q\\\"&b=\\\\\",\n"
            "  \"flag\": false,\n"
            "  \"empty\": [],\n"
            "  \"map\": {},\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"p\": \"a.exe\",\n"
            "      \"m\": \"vpn\"\n"
            "    },\n"
            "    1,\n"
            "    [\n"
            "      2\n"
            "    ]\n"
            "  ],\n"
            "  \"n\": null,\n"
            "  \"text\": \"Подписка\\u0001\\u001f\x7f\"\n"
            "}");
  EXPECT_EQ(*to_pretty_json(Json::object()), "{}");
  EXPECT_EQ(*to_pretty_json(Json(5)), "5");
  EXPECT_EQ(*to_compact_json(v),
            "{\"url\":\"https://h/x?a=\\\"q\\\"&b=\\\\\",\"flag\":false,\"empty\":[],\"map\":{},"
            "\"list\":[{\"p\":\"a.exe\",\"m\":\"vpn\"},1,[2]],\"n\":null,"
            "\"text\":\"Подписка\\u0001\\u001f\x7f\"}");
}

// Json sorts its keys, unlike OrderedJson. The order follows byte values: B is 0x42, a is 0x61, b
// is 0x62, and the Cyrillic letter starts with 0xD0.
TEST(JsonWriter, GenericObjectsComeOutInKeyByteOrder) {
  Json v;
  v["b"] = 1;
  v["\xD0\x96"] = 2;  // non-ASCII sorts after ASCII
  v["B"] = 3;
  v["a"] = 4;
  EXPECT_EQ(*to_compact_json(v), "{\"B\":3,\"a\":4,\"b\":1,\"\xD0\x96\":2}");
}

// A whole double keeps its .0 so that it reads back as a floating point number and not an integer.
// JSON has no spelling for NaN or infinity, so they are written as null and the writer still
// succeeds.
TEST(JsonWriter, NumbersAndNonFinite) {
  const std::pair<double, const char*> cases[] = {
      {2.0, "2.0"},        {1.5, "1.5"},          {0.1, "0.1"},
      {1e16, "1e16"},      {1.5e16, "1.5e16"},    {123456789.25, "123456789.25"},
      {1e-5, "0.00001"},      {1.5e-7, "1.5e-7"},    {1e-7, "1e-7"},
      {-3.25, "-3.25"},    {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e308"},
      {NAN, "null"},       {INFINITY, "null"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(*to_compact_json(Json(d)), text) << text;
  EXPECT_EQ(json_number_text(Json(7)), "7");
  EXPECT_EQ(json_number_text(Json(-2)), "-2");
  // A string yields empty text even when it holds digits; only real numbers have a number text.
  EXPECT_EQ(json_number_text(Json("7")), "");
  // Every printed double reads back to the same value.
  for (double d : {0.1 + 0.2, 1.0 / 3, 6.02214076e23, 2.5e-300}) {
    // The comparison is exact on purpose: the printed digits must identify the same double. For
    // example, 0.1 + 0.2 has to print as 0.30000000000000004, since 0.3 is a different value.
    EXPECT_EQ(parse_json(*to_compact_json(Json(d)))->get<double>(), d);
  }
}

// The four inputs are a byte that never occurs in UTF-8, a two-byte sequence cut short, an encoded
// surrogate (U+D800), and U+110000, one past the last code point. Each is tried as a value and as
// a key, since both must be checked by the writer.
TEST(JsonWriter, InvalidUtf8FailsInsteadOfWritingBrokenText) {
  for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    Json v = Json::object();
    v["k"] = bad;
    Result<std::string> r = to_pretty_json(v);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid UTF-8 in string");
    Json key;
    key[bad] = 1;
    EXPECT_FALSE(to_compact_json(key).ok());
  }
}

// Field names match by exact case, so Core is an unknown member and is skipped like theme. Strings
// are kept untrimmed. A numeric version becomes the text the writer would print, so 1e3 is stored
// as 1000.0. A repeated key inside hosts is map data and the last one wins, unlike a repeated
// record field.
TEST(RecordReader, AcceptsText) {
  const Case cases[] = {
      {"{}", kDefaultPrefs},
      {"[]", kDefaultPrefs},
      {" \n\t\r{}\r\n ", kDefaultPrefs},
      {R"({"Core":"xray","theme":{"deep":[1,{"x":null}]}})", kDefaultPrefs},
      {R"({"core":"XRAY ","link":" Подписка \"q\" \\ "})",
       prefs_with(R"({"core":"XRAY ","link":" Подписка \"q\" \\ "})")},
      {R"(["l",true,"xray"])", prefs_with(R"({"link":"l","autoConnect":true,"core":"xray"})")},
      {R"({"routes":[{"processName":"a.exe","mode":"vpn","extra":1},["b.exe","direct"]]})",
       prefs_with(R"({"routes":[{"processName":"a.exe","mode":"vpn"},)"
                  R"({"processName":"b.exe","mode":"direct"}]})")},
      {R"({"dns":{"type":"doh"}})", prefs_with(R"({"dns":{"type":"doh","url":null,"ip":null}})")},
      {R"({"dns":["doh",null,"1.1.1.1"]})",
       prefs_with(R"({"dns":{"type":"doh","url":null,"ip":"1.1.1.1"}})")},
      {R"({"dns":null,"fake":null})", kDefaultPrefs},
      {R"({"fake":false})", prefs_with(R"({"fake":false})")},
      {R"({"hosts":{"a":"1","b":"2","a":"3"}})", prefs_with(R"({"hosts":{"a":"3","b":"2"}})")},
      {R"({"rules":[5,"t",null,{"domain":[],"b":1,"a":{"y":1,"x":2}},2.50]})",
       prefs_with(R"({"rules":[5,"t",null,{"a":{"x":2,"y":1},"b":1,"domain":[]},2.5]})")},
      {R"({"version":"2026-06-22"})", prefs_with(R"({"version":"2026-06-22"})")},
      {R"({"version":3})", prefs_with(R"({"version":"3"})")},
      {R"({"version":-2})", prefs_with(R"({"version":"-2"})")},
      {R"({"version":2.0})", prefs_with(R"({"version":"2.0"})")},
      {R"({"version":1e3})", prefs_with(R"({"version":"1000.0"})")},
      {R"({"version":1e16})", prefs_with(R"({"version":"1e16"})")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_text<Prefs>(c.input), c.expected) << c.input;
    // A parsed value (no repeated keys here but hosts) reads the same.
    EXPECT_EQ(read_value<Prefs>(c.input), c.expected) << c.input;
  }
}

// A wrong type, a missing field and a short array are reported where the value or its container
// starts; a duplicate field at the closing quote of the second key; an overlong array at its first
// extra element. In the recursion row the outer object is level 1, so the 127th bracket opens
// level 128, at column 9 + 127 = 136.
TEST(RecordReader, RejectsText) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n \t", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"null", "invalid type: null, expected struct Prefs at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Prefs at line 1 column 1"},
      {"12", "invalid type: integer `12`, expected struct Prefs at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected struct Prefs at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"{}\n\x0B", "trailing characters at line 2 column 1"},
      {"{\n  \"autoConnect\": null\n}",
       "invalid type: null, expected a boolean at line 2 column 18"},
      {R"({"autoConnect":1})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      {R"({"link":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"({"link":["a"]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"core":"a","core":"b"})", "duplicate field `core` at line 1 column 18"},
      {R"({"routes":null})", "invalid type: null, expected a sequence at line 1 column 11"},
      {R"({"routes":{}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"routes":[{"processName":"a"}]})", "missing field `mode` at line 1 column 12"},
      {R"({"routes":[{"processName":"a","mode":"b","mode":"c"}]})",
       "duplicate field `mode` at line 1 column 47"},
      {R"({"routes":["a"]})",
       "invalid type: string \"a\", expected struct Route at line 1 column 12"},
      {R"({"routes":[["a"]]})",
       "invalid length 1, expected struct Route with 2 elements at line 1 column 12"},
      {R"({"routes":[["a","b","c"]]})", "trailing characters at line 1 column 21"},
      {R"(["",false,"mihomo",[],null,{},[],"",null,"extra"])",
       "trailing characters at line 1 column 42"},
      {R"({"dns":{"url":"u"}})", "missing field `type` at line 1 column 8"},
      {R"({"dns":["doh"]})",
       "invalid length 1, expected struct Endpoint with 3 elements at line 1 column 8"},
      {R"({"hosts":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({"hosts":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
      {R"({"fake":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 9"},
      {R"({"version":null})", "expected string or number at line 1 column 12"},
      {R"({"version":true})", "expected string or number at line 1 column 12"},
      {R"({"version":[]})", "expected string or number at line 1 column 12"},
      {R"({"version":{}})", "expected string or number at line 1 column 12"},
      {R"({"theme":[1,}})", "expected value at line 1 column 13"},
      {R"({"rules":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 136"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text<Prefs>(c.input), "ERROR " + c.expected) << c.input;
}

// Records are read while the text is parsed; a text that is not JSON still
// reports its own fault, even after a value already failed to read.
TEST(RecordReader, BrokenTextWinsOverAnEarlierBadValue) {
  // In the first row the integer at column 16 is already wrong for a boolean, yet the expected
  // error is the end of input at column 24. The reader therefore has to hold its own error until
  // the rest of the text has parsed. The last row shows that the nesting limit also applies inside
  // members the record does not know.
  const Case cases[] = {
      {R"({"autoConnect":1,"link":)", "EOF while parsing a value at line 1 column 24"},
      {R"({"routes":[["a","b","c"]],"x":[})", "expected value at line 1 column 32"},
      {R"(["",false,"mihomo",[],null,{},[],"",null,"extra",])", "trailing comma at line 1 column 50"},
      {R"({"hosts":{"a":1,}})", "trailing comma at line 1 column 17"},
      {R"({"fake":nul})", "expected value at line 1 column 12"},
      {R"({"link":5,"theme":)" + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded at line 1 column 145"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_text<Prefs>(c.input), "ERROR " + c.expected) << c.input;
}

// A parsed array has a known size, so an overlong one is refused by its full length, 3 or 10 here,
// where the text route reports trailing characters at the first extra element.
TEST(RecordReader, ValueFormNamesNoPositionAndRejectsLongArraysByLength) {
  const Case cases[] = {
      {"null", "invalid type: null, expected struct Prefs"},
      {R"({"autoConnect":null})", "invalid type: null, expected a boolean"},
      {R"({"routes":[["a"]]})", "invalid length 1, expected struct Route with 2 elements"},
      {R"({"routes":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
      {R"(["",false,"mihomo",[],null,{},[],"",null,"extra"])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"routes":[{"mode":"vpn"}]})", "missing field `processName`"},
      {R"({"version":false})", "expected string or number"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_value<Prefs>(c.input), "ERROR " + c.expected) << c.input;
}

// In object form an absent optional member becomes null, but the array form needs every slot
// filled, with null if need be. An empty string and port 0 stay distinct from null, and an empty
// object for prefs gives a full default record.
TEST(RecordReader, RequiredFieldsAndOptionalSlots) {
  const Case accept[] = {
      {R"({"servers":[{"name":"a"}]})",
       R"({"servers":[{"name":"a","flag":null,"port":null}],"prefs":null})"},
      {R"({"servers":[["a","",0]],"prefs":null})",
       R"({"servers":[{"name":"a","flag":"","port":0}],"prefs":null})"},
      {R"([[{"name":"a","port":65535,"flag":null}],{}])",
       R"({"servers":[{"name":"a","flag":null,"port":65535}],"prefs":)" +
           std::string(kDefaultPrefs) + "}"},
      {R"({"servers":[]})", R"({"servers":[],"prefs":null})"},
  };
  for (const Case& c : accept) {
    EXPECT_EQ(read_text<Payload>(c.input), c.expected) << c.input;
    EXPECT_EQ(read_value<Payload>(c.input), c.expected) << c.input;
  }
  // An integer outside 0 to 65535 is an invalid value, while 443.0 is an invalid type, although it
  // is a whole number. In [[]] the optional second element is missing, which the array form does
  // not forgive.
  const Case reject[] = {
      {"{}", "missing field `servers` at line 1 column 1"},
      {R"([[]])", "invalid length 1, expected struct Payload with 2 elements at line 1 column 1"},
      {R"({"servers":[{"flag":"x"}]})", "missing field `name` at line 1 column 13"},
      {R"({"servers":[{"name":null}]})",
       "invalid type: null, expected a string at line 1 column 21"},
      {R"({"servers":[["a",null]]})",
       "invalid length 2, expected struct Server with 3 elements at line 1 column 13"},
      {R"({"servers":[{"name":"a","port":65536}]})",
       "invalid value: integer `65536`, expected u16 at line 1 column 32"},
      {R"({"servers":[{"name":"a","port":-1}]})",
       "invalid value: integer `-1`, expected u16 at line 1 column 32"},
      {R"({"servers":[{"name":"a","port":443.0}]})",
       "invalid type: floating point `443.0`, expected u16 at line 1 column 32"},
      {R"({"servers":[{"name":"a","port":"443"}]})",
       "invalid type: string \"443\", expected u16 at line 1 column 32"},
      {R"({"servers":[{"name":"a","flag":5}]})",
       "invalid type: integer `5`, expected a string at line 1 column 32"},
      {R"({"servers":[],"servers":[]})", "duplicate field `servers` at line 1 column 23"},
  };
  for (const Case& c : reject) {
    EXPECT_EQ(read_text<Payload>(c.input), "ERROR " + c.expected) << c.input;
  }
}

// Two orders meet in one output: record fields follow their declaration, while the object inside
// rules is a Json value and comes out sorted as a, b, domain. Fields left unset are written with
// their defaults.
TEST(RecordReader, WritesRecordsInDeclarationOrder) {
  Prefs p;
  p.link = "https://пример.рф/sub/\"x\"";
  p.routes = {{"a.exe", "vpn"}};
  p.rules = {*parse_json(R"({"domain":["x"],"b":1,"a":2})")};
  EXPECT_EQ(*to_pretty_json(record_to_json(p)),
            "{\n"
            "  \"link\": \"https://пример.рф/sub/\\\"x\\\"\",\n"
            "  \"autoConnect\": false,\n"
            "  \"core\": \"mihomo\",\n"
            "  \"routes\": [\n"
            "    {\n"
            "      \"processName\": \"a.exe\",\n"
            "      \"mode\": \"vpn\"\n"
            "    }\n"
            "  ],\n"
            "  \"dns\": null,\n"
            "  \"hosts\": {},\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"a\": 2,\n"
            "      \"b\": 1,\n"
            "      \"domain\": [\n"
            "        \"x\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"version\": \"\",\n"
            "  \"fake\": null\n"
            "}");
  // The written form reads back to the same record.
  std::string text = *to_pretty_json(record_to_json(p));
  EXPECT_EQ(read_text<Prefs>(text), compact(record_to_json(p)));
}

// The reader and writer also work on plain strings, vectors, optionals and integers outside a
// record. UINT64_MAX must arrive exactly, which a detour through double would break by rounding it
// up to 2 to the power 64.
TEST(RecordReader, ReadsAndWritesAnyMemberType) {
  EXPECT_EQ(*read_record_value<std::string>(Json("x")), "x");
  EXPECT_EQ(read_record_value<std::string>(Json(1)).error(),
            "invalid type: integer `1`, expected a string");
  Result<std::vector<Route>> routes = read_record_text<std::vector<Route>>(R"([["a","vpn"]])");
  ASSERT_TRUE(routes.ok()) << routes.error();
  EXPECT_EQ(compact(record_to_json(*routes)), R"([{"processName":"a","mode":"vpn"}])");
  EXPECT_EQ(compact(record_to_json(std::optional<uint16_t>())), "null");
  EXPECT_EQ(read_record_text<uint16_t>("70000").error(),
            "invalid value: integer `70000`, expected u16 at line 1 column 1");
  EXPECT_EQ(*read_record_text<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(read_record_text<uint64_t>("-1").error(),
            "invalid value: integer `-1`, expected u64 at line 1 column 1");
  EXPECT_EQ(read_record_text<uint64_t>("1.0").error(),
            "invalid type: floating point `1.0`, expected u64 at line 1 column 1");
  EXPECT_EQ(compact(record_to_json(uint64_t{12})), "12");
}

// nst/JSONTestSuite: y_ must parse, n_ must fail, i_ must not crash.
std::string base64_decode(const std::string& in) {
  // A character's position in this string is its six-bit value, so the order must not change.
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Holds the bits read so far, of which only the lowest bits count is still unused. Older bits
  // shift out at the top, which is well defined because the type is unsigned.
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;  // padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Emits a byte as soon as eight bits are waiting. For QQ==, both letters are 16, so acc is
    // 1040 with 12 bits; shifting right by 4 gives 65, the letter A. The four leftover bits are
    // dropped at the end.
    if (bits >= 8) {
      bits -= 8;
      // The mask removes bits of earlier bytes that are still in acc above the current one.
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string shared_dir() {
  const char* env = std::getenv("VELMORA_SHARED_DIR");
  // A variable that is set but empty counts as unset, so the compiled-in default applies.
  return env && *env ? env : VELMORA_SHARED_DIR_DEFAULT;
}

// The suite is a single JSON object from case name to base64 body. The encoding lets it carry
// bodies that are not valid UTF-8, which a JSON string could not hold. The file itself is loaded
// with the parser under test, so a broken parser may fail here before any case runs.
TEST(JsonTestSuite, ParserMatchesTheSuite) {
  std::ifstream f(shared_dir() + "/testdata/jsontestsuite.json", std::ios::binary);
  ASSERT_TRUE(f) << "jsontestsuite.json not found under " << shared_dir();
  std::stringstream ss;
  ss << f.rdbuf();
  Result<Json> suite = parse_json(ss.str());
  ASSERT_TRUE(suite.ok()) << suite.error();
  int counted = 0;
  for (auto it = suite->begin(); it != suite->end(); ++it) {
    const std::string& name = it.key();
    std::string body = base64_decode(it.value().get<std::string>());
    Result<Json> parsed = parse_json(body);
    // Run for every case so that the record reader also meets the odd inputs. The result is not
    // checked for y_ cases, because valid JSON need not be a valid Prefs record.
    Result<Prefs> record = read_record_text<Prefs>(body);
    if (name.rfind("y_", 0) == 0) {
      EXPECT_TRUE(parsed.ok()) << name << ": " << parsed.error();
      if (parsed.ok()) {
        // What the writer prints parses back to the same value.
        Result<std::string> again = to_compact_json(*parsed);
        ASSERT_TRUE(again.ok()) << name;
        EXPECT_EQ(*parse_json(*again), *parsed) << name;
      }
    } else if (name.rfind("n_", 0) == 0) {
      // The message dereferences the parsed value, which is fine because it is evaluated only when
      // the expectation fails, that is, when there is a value.
      EXPECT_FALSE(parsed.ok()) << name << " parsed as " << *to_compact_json(*parsed);
      EXPECT_FALSE(record.ok()) << name;
    }
    ++counted;
  }
  // Guards against a truncated or empty suite, which would otherwise pass with few or no checks.
  // Every entry counts whatever its prefix, so adding or removing cases means updating this
  // number.
  EXPECT_EQ(counted, 318);
}

}  // namespace
}  // namespace velmora
