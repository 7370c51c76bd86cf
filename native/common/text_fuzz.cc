// The Unicode helpers on arbitrary bytes: never crash, trim returns a slice
// of its input, and valid UTF-8 stays valid through lower-casing and trim.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::string_view s(reinterpret_cast<const char*>(data), size);
  std::string_view t = trim(s);
  if (t.size() > s.size() || (!t.empty() && (t.data() < s.data() || t.data() + t.size() > s.data() + s.size()))) {
    std::abort();
  }
  if (trim(t) != t) std::abort();
  std::string lower = to_lower_unicode(s);
  std::string ascii = to_lower_ascii(s);
  if (ascii.size() != s.size()) std::abort();
  if (validate_utf8(s).ok()) {
    if (!validate_utf8(lower).ok() || !validate_utf8(t).ok()) std::abort();
  }
  return 0;
}
