/*
 * Tests URL parsing, serialising, percent coding and form-pair splitting, first with hand-written
 * tables and then with the web-platform-tests suite read from disk. The tables feed one input per
 * row and compare either the fields of the parsed Url or the exact error text. The suite test
 * turns each parsed Url into the columns of a JSON record, putting back the ":", "?" and "#" that
 * Url leaves out, and tallies records as passed or skipped. The small helpers above each group
 * convert values into the text form that its expectations use.
 */
#include "native/common/url.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

// An absent port becomes "", which stays distinct from port 0 ("0") and matches how the suite
// writes a missing port.
std::string port_text(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }

// ---------------------------------------------------------------------------
// Links as subscriptions write them

struct AcceptCase {
  std::string input;
  std::string href;
  // Compared with an optional, so a Url without any host fails the row even if this is "".
  std::string host;
  // The port after normalising: "00080" in the input is "80" here.
  std::string port;
  std::string username;
  std::optional<std::string> query;
  // nullopt means no "#" was written. An input ending in a bare "#" gives "" instead, and its href
  // must keep the "#".
  std::optional<std::string> fragment;
};

TEST(UrlTest, AcceptsVlessLinks) {
  // The rows also pin the normalising: hex letters of an IPv6 host are lowered while a named host
  // keeps its case, a space in the user name becomes %20, and tabs and line feeds inside the text
  // vanish, as do the spaces around it.
  const AcceptCase cases[] = {
      {"vless://0b6f-11aa@nl1.example.com", "vless://0b6f-11aa@nl1.example.com", "nl1.example.com",
       "", "0b6f-11aa", std::nullopt, std::nullopt},
      // No default port for "vless": 443 stays written.
      {"vless://id@h:443?security=reality&sni=a.b#Name", "vless://id@h:443?security=reality&sni=a.b#Name",
       "h", "443", "id", "security=reality&sni=a.b", "Name"},
      // Opaque host: letter case kept, no IDNA.
      {"vless://id@Host.Example:8443", "vless://id@Host.Example:8443", "Host.Example", "8443", "id",
       std::nullopt, std::nullopt},
      {"vless://id@[2001:DB8::1]:8443", "vless://id@[2001:db8::1]:8443", "[2001:db8::1]", "8443", "id",
       std::nullopt, std::nullopt},
      {"vless://id:secret@h:1#", "vless://id:secret@h:1#", "h", "1", "id", std::nullopt, ""},
      {"vless://id@h#Нидерланды 1", "vless://id@h#%D0%9D%D0%B8%D0%B4%D0%B5%D1%80%D0%BB%D0%B0%D0%BD%D0%B4%D1%8B%201",
       "h", "", "id", std::nullopt, "%D0%9D%D0%B8%D0%B4%D0%B5%D1%80%D0%BB%D0%B0%D0%BD%D0%B4%D1%8B%201"},
      {"vless://a b@h:00080", "vless://a%20b@h:80", "h", "80", "a%20b", std::nullopt, std::nullopt},
      {"vless://id@h:65535", "vless://id@h:65535", "h", "65535", "id", std::nullopt, std::nullopt},
      {"vless://id@host.рф", "vless://id@host.%D1%80%D1%84", "host.%D1%80%D1%84", "", "id",
       std::nullopt, std::nullopt},
      {"  vless://id@h\t/p?q=\n1  ", "vless://id@h/p?q=1", "h", "", "id", "q=1", std::nullopt},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Url> u = parse_url(c.input);
    // Stops the whole test, not just this row, because the lines below read through u.
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->scheme, "vless");
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(port_text(*u), c.port);
    EXPECT_EQ(u->username, c.username);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(UrlTest, RejectsBrokenLinks) {
  // 65536 is the first port refused; 65535 is accepted in the table above. The two rows with
  // kUrlIdnaRefused write the non-ASCII letters plainly and as %XX, so the check has to look at
  // the decoded host.
  const std::pair<std::string, std::string> cases[] = {
      {"vless://id@h:70000", "некорректный порт"},
      {"vless://id@h:65536", "некорректный порт"},
      {"vless://id@h:12x", "некорректный порт"},
      {"vless://id@h<st", "недопустимый символ в хосте"},
      {"vless://id@h^st", "недопустимый символ в хосте"},
      {"vless://id@[::1", "некорректный IPv6-адрес"},
      {"vless://id@[1:2:3]", "некорректный IPv6-адрес"},
      {"vless://id@", "нет хоста после учётных данных"},
      {"vless://id@:443", "нет хоста"},
      {"https://xn--80ak6aa92e.com.рф/", std::string(kUrlIdnaRefused)},
      {"https://%D1%80%D1%84/", std::string(kUrlIdnaRefused)},
      {"https://1.2.3.256/", "некорректный IPv4-адрес"},
      {"https://", "нет хоста"},
      {"//nl1.example.com:443", "относительный URL без базового"},
      {"", "относительный URL без базового"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    Result<Url> u = parse_url(input);
    // href() is evaluated only when the assertion fails, which is when u does hold a Url.
    ASSERT_FALSE(u.ok()) << u->href();
    EXPECT_EQ(u.error(), error);
  }
}

// Without "//" there is no authority, so the host is absent rather than empty. The user name is
// not optional, so a link without "@" gives "".
TEST(UrlTest, LinksWithoutHostOrUserParse) {
  // The caller decides what a missing host or user name means.
  Result<Url> no_host = parse_url("vless:uuid");
  ASSERT_TRUE(no_host.ok());
  EXPECT_FALSE(no_host->host.has_value());
  Result<Url> no_user = parse_url("vless://h:1");
  ASSERT_TRUE(no_user.ok());
  EXPECT_EQ(no_user->username, "");
}

TEST(UrlTest, SplitsFormUrlencodedPairs) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Repeated names stay separate pairs. Bad UTF-8 is replaced per broken sequence: %FF and the
  // cut-off %D0 give two U+FFFD (bytes EF BF BD), while %E2%82 is one cut-off sequence and gives
  // one.
  const std::pair<std::string, Pairs> cases[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"sni=x&sni=y", {{"sni", "x"}, {"sni", "y"}}},
      {"flow=&security", {{"flow", ""}, {"security", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"q=a+b%20c%2B", {{"q", "a b c+"}}},
      {"n=%D0%AF", {{"n", "Я"}}},
      {"n=%FF%D0", {{"n", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"n=%E2%82", {{"n", "\xEF\xBF\xBD"}}},
      {"n=%zz%4", {{"n", "%zz%4"}}},
  };
  for (const auto& [query, pairs] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(parse_form_urlencoded(query), pairs);
  }
}

TEST(UrlTest, Ipv6AddressText) {
  for (const char* a : {"::", "::1", "2001:db8::7", "2001:DB8:0:0:0:0:0:7", "::ffff:192.0.2.1",
                        "1:2:3:4:5:6:7:8"}) {
    EXPECT_TRUE(is_ipv6_address(a)) << a;
  }
  // Refused here are, among others, nine groups, three colons in a row, a zone after "%", a
  // leading zero in the dotted tail ("01"), a group of five digits and a trailing space.
  for (const char* a : {"", "[::1]", ":1", "1:2:3:4:5:6:7:8:9", "2001:db8:::7", "fe80::1%eth0",
                        "::ffff:192.0.2.01", "12345::", "g::1", "1.2.3.4", "::1 "}) {
    EXPECT_FALSE(is_ipv6_address(a)) << a;
  }
}

TEST(UrlTest, PathSegmentEncodingKeepsOneSegment) {
  // In ".%2e" the "%" itself is escaped, giving ".%252e"; left alone, the parser would read it as
  // ".." and drop a segment. "..." is an ordinary name and passes unchanged.
  const std::pair<std::string, std::string> escaped[] = {
      {"tok", "tok"},
      {"a/b\\c?d#e%f", "a%2Fb%5Cc%3Fd%23e%25f"},
      {"../..\\x", "..%2F..%5Cx"},
      {"...", "..."},
      {".%2e", ".%252e"},
      {"a b\t\r\n\x7f\xff", "a%20b%09%0D%0A%7F%FF"},
      {"ж", "%D0%B6"},
      {"$&+,:;=@[]|", "%24%26%2B%2C%3A%3B%3D%40%5B%5D%7C"},
      {"-._~!*'()", "-._~!*'()"},
  };
  for (const auto& [bytes, segment] : escaped) {
    EXPECT_EQ(percent_encode_path_segment(bytes), segment) << bytes;
    EXPECT_EQ(percent_decode(segment), bytes);
    Result<Url> url = parse_url("https://h.example/fixed/" + segment);
    ASSERT_TRUE(url.ok()) << segment;
    // Comparing the whole vector catches a segment that was split in two as well as one that was
    // cut short or removed.
    EXPECT_EQ(url->path, (std::vector<std::string>{"fixed", segment}));
  }
  for (std::string_view step : {".", ".."}) EXPECT_EQ(percent_encode_path_segment(step), std::nullopt);
}

TEST(UrlTest, PercentDecodeLeavesPlusAndBadEscapes) {
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("%FF"), "\xFF");
  // The first "%" is followed by "F" and then "%", which is no hex digit, so nothing is decoded.
  // In "100%" the text ends before the digits.
  EXPECT_EQ(percent_decode("%F%"), "%F%");
  EXPECT_EQ(percent_decode("100%"), "100%");
}

// ---------------------------------------------------------------------------
// The web-platform-tests URL suite

std::string shared_dir() {
  const char* env = std::getenv("VELMORA_SHARED_DIR");
  // A variable that is set but empty counts as unset. The null test comes first because getenv
  // returns null for an unknown name.
  return env && *env ? env : VELMORA_SHARED_DIR_DEFAULT;
}

// The serialiser of URLSearchParams, to compare the pair splitting with the
// suite's searchParams column.
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto encode = [](const std::string& s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give an index of 8 to 15 in kHex; a negative char would
    // index before the table.
    for (unsigned char c : s) {
      if (c == ' ') {
        out += '+';
      } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else {
        out += '%';
        // High half first: byte 0xAF is written as "%AF".
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even a pair of two empty strings leaves "=" in out, so the next pair still gets its "&".
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

bool has_non_ascii_or_escaped_byte(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
    // A first digit of 8 to F means a byte of 0x80 or more: "%D1" counts, "%41" does not. The
    // second digit is not looked at.
    if (s[i] == '%' && i + 1 < s.size() && std::string_view("89abcdefABCDEF").find(s[i + 1]) !=
                                              std::string_view::npos) {
      return true;
    }
  }
  return false;
}

TEST(UrlTest, WebPlatformTestsWithoutIdna) {
  const std::string path = shared_dir() + "/testdata/wpt-urltestdata.json";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " << path;
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json suite = nlohmann::json::parse(text.str());

  int passed = 0, skipped = 0, total = 0;
  for (const nlohmann::json& t : suite) {
    // Array entries that are not objects are no cases and stay out of the total.
    if (!t.is_object()) continue;
    ++total;
    const std::string input = t["input"];
    const bool has_base = t.contains("base") && !t["base"].is_null();
    const std::string base_text = has_base ? t["base"].get<std::string>() : "";
    const bool expect_failure = t.value("failure", false);
    // dump() quotes and escapes the input, so tabs and line breaks in it show up in the trace.
    SCOPED_TRACE("input " + nlohmann::json(input).dump() + " base " + base_text);

    // Three states: no base, a base that failed to parse, and a parsed one. It lives here because
    // parse_url takes the base by pointer.
    std::optional<Result<Url>> base;
    if (has_base) base.emplace(parse_url(base_text));
    // A failed base fails the case with the base's own error, so a base refused for IDNA reaches
    // the skip below too.
    Result<Url> url = (base && !base->ok()) ? Result<Url>(base->err())
                                            : parse_url(input, base ? &base->value() : nullptr);

    // A case needs IDNA when a host of a special URL (its own or its base's)
    // holds a non-ASCII character once percent-decoded: exactly the hosts
    // that the parser refuses with kUrlIdnaRefused.
    if (!url.ok() && url.error() == kUrlIdnaRefused) {
      // Keeps a wrong refusal of plain ASCII text from hiding among the skips. Since this branch
      // comes first, a refused case that the suite expects to fail counts as skipped, not passed.
      EXPECT_TRUE(has_non_ascii_or_escaped_byte(input) || has_non_ascii_or_escaped_byte(base_text));
      ++skipped;
      continue;
    }
    if (expect_failure) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      if (!url.ok()) ++passed;
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error();
    const Url& u = *url;
    const std::string host = u.host.value_or("");
    const std::string port = port_text(u);
    // The suite writes "" both for a missing query and for a bare "?"; only href tells them apart.
    // The fragment works the same way.
    const std::string search = u.query && !u.query->empty() ? "?" + *u.query : "";
    const std::string hash = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
    const std::string host_port = port.empty() ? host : host + ":" + port;
    // A passing EXPECT_EQ records no test part, so an unchanged count after the column checks
    // means that this case had no mismatch, whatever earlier cases did.
    const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    EXPECT_EQ(u.href(), t["href"]);
    EXPECT_EQ(u.scheme + ":", t["protocol"]);
    EXPECT_EQ(u.username, t["username"]);
    EXPECT_EQ(u.password, t["password"]);
    EXPECT_EQ(host_port, t["host"]);
    EXPECT_EQ(host, t["hostname"]);
    EXPECT_EQ(port, t["port"]);
    EXPECT_EQ(u.pathname(), t["pathname"]);
    EXPECT_EQ(search, t["search"]);
    EXPECT_EQ(hash, t["hash"]);
    // The column is optional, and operator[] on a const json needs the key to exist.
    if (t.contains("searchParams")) {
      EXPECT_EQ(serialize_form_urlencoded(parse_form_urlencoded(u.query.value_or(""))),
                t["searchParams"]);
    }
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
        before) {
      ++passed;
    }
  }
  std::cout << "WPT URL cases: " << total << ", passed " << passed << ", skipped (need IDNA) "
            << skipped << "\n";
  // A case with a wrong column, or one that parsed although it should fail, enters neither tally
  // and leaves the sum short.
  EXPECT_EQ(passed + skipped, total);
}

}  // namespace
}  // namespace velmora
