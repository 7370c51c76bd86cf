// URL parsing after the WHATWG URL Standard, without IDNA.
//
// Owns the Url record, the parser (absolute URLs and URLs relative to a base,
// special schemes such as "https" and non-special ones such as "vless"), the
// href serialiser, percent-decoding and application/x-www-form-urlencoded
// query-pair splitting.
//
// Left out: international domain names. A host of a special scheme whose
// percent-decoded text holds a non-ASCII character fails with kUrlIdnaRefused;
// ASCII labels that begin with "xn--" are kept as written (lower-cased)
// without a punycode check. Opaque hosts of non-special schemes ("vless") are
// never domain-processed, so non-ASCII there is percent-encoded as the
// standard says.
//
// Thread rules: pure functions over values; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/common/result.h"

namespace velmora {

// The parser's text for a host that would need IDNA processing.
inline constexpr std::string_view kUrlIdnaRefused =
    "международные доменные имена не поддерживаются";

struct Url {
  std::string scheme;    // ASCII lower case, without the ":"
  std::string username;  // percent-encoded, as the URL holds it
  std::string password;  // percent-encoded
  // Serialised host: a domain (lower case), dotted IPv4, bracketed IPv6, an
  // opaque host as written, or "" for an empty host. Absent when the URL has
  // no authority ("mailto:x", "sc:/p").
  std::optional<std::string> host;
  // Absent when none was written or when it equals the scheme's default.
  std::optional<std::uint16_t> port;
  // Path segments, percent-encoded; unused when opaque_path is set.
  std::vector<std::string> path;
  // The whole path of a URL such as "mailto:a@b" or "sc:x y".
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without the "?", percent-encoded
  std::optional<std::string> fragment;  // without the "#", percent-encoded

  // "http", "https", "ws", "wss", "ftp" or "file".
  bool is_special() const;
  // The standard's serialisation of the whole URL.
  std::string href() const;
  // The path as serialised in href ("/a/b", "x y" for an opaque path).
  std::string pathname() const;
};

// Parses `input` as a URL, relative to `base` when one is given. The error
// text says briefly why the input is not a URL.
[[nodiscard]] Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// True for the text form of an IPv6 address without brackets ("::1",
// "2001:db8::7", "::ffff:192.0.2.1"), as a URL's bracketed host holds it.
bool is_ipv6_address(std::string_view text);

// Every "%" followed by two hexadecimal digits becomes that byte; everything
// else, "+" included, stays. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// `bytes` as one path segment, escaped with the standard's component
// percent-encode set: "/", "\", "?", "#", "%" and every other byte that
// could end the segment or the path become %XX. nullopt for "." and "..",
// which URL readers (this parser among them) take as steps along the path
// however they are escaped.
std::optional<std::string> percent_encode_path_segment(std::string_view bytes);

// application/x-www-form-urlencoded parsing: pieces split at "&" (empty ones
// skipped), name and value split at the first "=", "+" as space, percent
// escapes decoded, invalid UTF-8 replaced by U+FFFD. Pairs in input order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace velmora
