// The clipboard's Unicode text, and why it could not be read.
//
// Windows: CF_UNICODETEXT, converted to UTF-8. Host: the clipboard belongs to
// the GUI toolkit, so the desktop shell reads it (native/shell/gtk) and this
// answers kUnsupported.
//
// Thread rules: any thread; Windows opens the clipboard for this thread only
// while it reads.
#pragma once

#include <optional>
#include <string>

namespace velmora::platform {

enum class ClipboardFailure { kEmpty, kOccupied, kConversion, kUnsupported, kUnknown };

struct ClipboardRead {
  std::optional<std::string> text;  // set on success, unchanged (no trimming)
  ClipboardFailure failure = ClipboardFailure::kUnknown;
  std::string detail;  // the system's text for kUnknown
};

ClipboardRead read_clipboard_text();

}  // namespace velmora::platform
