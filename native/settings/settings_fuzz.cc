// The settings.json reader on arbitrary text: never crashes, and every record
// it accepts is written back as text that reads to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "native/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  Result<AppSettings> settings =
      settings_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!settings) return 0;
  Result<std::string> text = settings_to_pretty_json(*settings);
  if (!text) std::abort();  // the reader only accepts valid UTF-8
  Result<AppSettings> again = settings_from_text(*text);
  if (!again || *again != *settings) std::abort();
  return 0;
}
