// The record reader on arbitrary bytes, from text and from the parsed value:
// never crashes, and a record it accepts writes and reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/common/json.h"
#include "native/common/json_test_records.h"

namespace {

template <typename T>
void check(std::string_view text) {
  using namespace velmora;
  Result<T> r = read_record_text<T>(text);
  Result<Json> v = parse_json(text);
  if (v) {
    Result<T> from_value = read_record_value<T>(*v);
    // A text record is also a valid value record (the value has no repeated
    // keys or extra elements left to complain about).
    if (r && !from_value) std::abort();
  } else if (r) {
    std::abort();  // the record reader accepted what the parser refused
  }
  if (!r) return;
  Result<std::string> out = to_pretty_json(record_to_json(*r));
  if (!out) std::abort();
  Result<T> back = read_record_text<T>(*out);
  if (!back || record_to_json(*back) != record_to_json(*r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check<velmora::json_fixture::Prefs>(text);
  check<velmora::json_fixture::Payload>(text);
  return 0;
}
