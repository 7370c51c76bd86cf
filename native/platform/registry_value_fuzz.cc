// Registry value decoders on arbitrary bytes of every type: never crash and
// give valid UTF-8; builders and decoders agree on every text and number.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "native/common/text.h"
#include "native/platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora::platform;
  if (size == 0) return 0;
  const RegistryValue value{static_cast<std::uint32_t>(data[0] % 12),
                            std::string(reinterpret_cast<const char*>(data + 1), size - 1)};
  if (std::optional<std::string> text = registry_text(value)) {
    if (!velmora::validate_utf8(*text)) std::abort();
  }
  // The same bytes as a UTF-8 text: a REG_SZ built from it reads back as it
  // was (a text with a NUL ends there, so only NUL-free ones are compared).
  if (velmora::validate_utf8(value.bytes) && value.bytes.find('\0') == std::string::npos) {
    if (registry_text(registry_text_value(value.bytes)) != value.bytes) std::abort();
  }
  if (std::optional<std::vector<std::string>> items = registry_multi_text(value)) {
    if (registry_multi_text(registry_multi_text_value(*items)) != items) std::abort();
  }
  if (std::optional<std::uint32_t> n = registry_dword(value)) {
    if (registry_dword_value(*n, value.type) != value) std::abort();
  }
  return 0;
}
