#include "native/platform/clipboard.h"

namespace velmora::platform {

ClipboardRead read_clipboard_text() { return {.failure = ClipboardFailure::kUnsupported}; }

}  // namespace velmora::platform
