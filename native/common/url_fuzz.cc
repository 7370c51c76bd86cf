// Parses any bytes as a URL, alone and against a fixed base; a parsed URL
// must read back from its own href unchanged, and query splitting must not
// crash on any query. Any bytes escaped as a path segment stay exactly one
// segment after a fixed path and decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "native/common/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const velmora::Url base = *velmora::parse_url("https://user:pw@example.com:8443/a/b?q#f");
  for (const velmora::Url* b : {static_cast<const velmora::Url*>(nullptr), &base}) {
    velmora::Result<velmora::Url> url = velmora::parse_url(input, b);
    if (!url) continue;
    const std::string href = url->href();
    velmora::Result<velmora::Url> again = velmora::parse_url(href);
    if (!again || again->href() != href) std::abort();
    (void)velmora::parse_form_urlencoded(url->query.value_or(""));
  }
  (void)velmora::percent_decode(input);
  const std::optional<std::string> segment = velmora::percent_encode_path_segment(input);
  if (!segment) {
    if (input != "." && input != "..") std::abort();
    return 0;
  }
  velmora::Result<velmora::Url> fixed = velmora::parse_url("https://h.example/fixed/" + *segment);
  if (!fixed || fixed->path.size() != 2 || fixed->path[1] != *segment || fixed->query ||
      fixed->fragment || velmora::percent_decode(*segment) != input) {
    std::abort();
  }
  return 0;
}
