// parse_json on arbitrary bytes: never crashes, and whatever it accepts the
// writers print as text that parses back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Json> v = parse_json(text);
  if (!v) return 0;
  for (const Result<std::string>& out : {to_compact_json(*v), to_pretty_json(*v)}) {
    if (!out) std::abort();  // parsed strings are valid UTF-8
    Result<Json> again = parse_json(*out);
    if (!again || *again != *v) std::abort();
  }
  return 0;
}
