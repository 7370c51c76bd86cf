// The bridge's call reader and its script literals on arbitrary text: the
// reader never crashes and what it accepts reads the same again; a literal
// never ends early, breaks a line or closes a script element.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native/shell/bridge/bridge.h"

namespace {

void check_literal(std::string_view text) {
  const std::string literal = velmora::js_string_literal(text);
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') std::abort();
  for (size_t i = 1; i + 1 < literal.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(literal[i]);
    if (c == '\\') {
      ++i;  // the escaped character
      continue;
    }
    if (c == '"' || c < 0x20 || c == '<') std::abort();
    if (c == 0xe2 && literal.compare(i, 3, "\xe2\x80\xa8") == 0) std::abort();
    if (c == 0xe2 && literal.compare(i, 3, "\xe2\x80\xa9") == 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_literal(text);
  Result<BridgeCall> call = parse_bridge_call(text);
  if (!call) return 0;
  if (!call->args.is_object()) std::abort();
  Json again = {{"id", call->id}, {"name", call->name}, {"args", call->args}};
  Result<std::string> written = to_compact_json(again);
  if (!written) std::abort();  // the reader only accepts valid UTF-8
  Result<BridgeCall> reread = parse_bridge_call(*written);
  if (!reread || reread->id != call->id || reread->name != call->name ||
      reread->args != call->args) {
    std::abort();
  }
  return 0;
}
