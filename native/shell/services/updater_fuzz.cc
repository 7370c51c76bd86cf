// Reads any bytes as a release manifest and its version as a semantic
// version; the version order must be antisymmetric against the built-in one,
// and a version that parses holds only the characters a file name may carry
// (it names the installer's file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/shell/services/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  velmora::Result<velmora::UpdateOffer> offer = velmora::parse_update_manifest(input, "windows-x86_64");
  const std::string_view version = offer ? std::string_view(offer->version) : input;
  velmora::Result<int> ab = velmora::compare_versions(version, "0.5.6");
  velmora::Result<int> ba = velmora::compare_versions("0.5.6", version);
  if (ab.ok() != ba.ok()) std::abort();
  if (ab && ((*ab < 0) != (*ba > 0) || (*ab == 0) != (*ba == 0))) std::abort();
  if (offer && !ab) std::abort();  // a manifest's version always parses
  if (ab && version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-") !=
                std::string_view::npos) {
    std::abort();
  }
  return 0;
}
