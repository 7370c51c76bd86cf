// Decodes any bytes with both alphabets; whatever decodes must encode back to
// exactly the input (canonical base64 has one spelling per byte string).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (auto alphabet : {velmora::Base64Alphabet::kStandard, velmora::Base64Alphabet::kUrlSafe}) {
    velmora::Result<std::string> bytes = velmora::base64_decode(input, alphabet);
    if (bytes && velmora::base64_encode(*bytes, alphabet) != input) std::abort();
    const std::string encoded = velmora::base64_encode(input, alphabet);
    velmora::Result<std::string> back = velmora::base64_decode(encoded, alphabet);
    if (!back || *back != input) std::abort();
  }
  return 0;
}
