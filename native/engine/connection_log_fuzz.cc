// Log line cleaning on arbitrary bytes: no carriage return or escape survives,
// nothing grows, and an appended line is stored at most once, trimmed and
// never empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native/common/text.h"
#include "native/engine/connection_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string clean = sanitize_log_line(in);
  if (clean.size() > in.size() || clean.find('\r') != std::string::npos ||
      clean.find('\x1b') != std::string::npos) {
    std::abort();
  }
  if (validate_utf8(in).ok() && !validate_utf8(clean).ok()) std::abort();
  SharedLog log = make_shared_log();
  append_log_str(log, in);
  auto lines = log->lock();
  if (lines->size() > 1) std::abort();
  if (lines->size() == 1 && (lines->front().empty() || trim(lines->front()) != lines->front())) {
    std::abort();
  }
  return 0;
}
