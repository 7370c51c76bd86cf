// Reads any bytes as a minisign public-key file and as a signature file; a
// signature that parses is checked against a fixed key over the input itself.
// Nothing may crash, and a verification never succeeds by chance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/shell/services/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)velmora::parse_minisign_public_key(input);
  (void)velmora::decode_minisign_public_key(input);
  static const velmora::MinisignPublicKey key =
      velmora::parse_minisign_public_key("RWRP3w5FbVyZxyZQvYKbOcJHjTR/hNBS9IQ3RstILVJeB3vvfKLjx8aW").value();
  velmora::Result<velmora::MinisignSignature> sig = velmora::parse_minisign_signature(input);
  if (sig && velmora::verify_minisign(key, *sig, input).ok()) std::abort();
  return 0;
}
