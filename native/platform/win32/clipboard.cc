// The clipboard's Unicode text (CF_UNICODETEXT) (see native/platform/clipboard.h).
#include "native/platform/clipboard.h"

#include <windows.h>

#include <string>

#include "native/platform/os_error.h"
#include "native/platform/utf16.h"

namespace velmora::platform {
namespace {

// Closes the clipboard that this thread opened.
struct OpenClipboardScope {
  ~OpenClipboardScope() { CloseClipboard(); }
};

}  // namespace

ClipboardRead read_clipboard_text() {
  if (!OpenClipboard(nullptr)) return {.failure = ClipboardFailure::kOccupied};
  OpenClipboardScope scope;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data == nullptr) return {.failure = ClipboardFailure::kEmpty};
  const auto* chars = static_cast<const char16_t*>(GlobalLock(data));
  if (chars == nullptr) {
    return {.failure = ClipboardFailure::kUnknown, .detail = os_error_text(last_os_error())};
  }
  // The text ends at its first NUL, within the block.
  const size_t limit = GlobalSize(data) / sizeof(char16_t);
  size_t length = 0;
  while (length < limit && chars[length] != u'\0') ++length;
  std::optional<std::string> text = utf16_to_utf8(std::u16string_view(chars, length));
  GlobalUnlock(data);
  if (!text) return {.failure = ClipboardFailure::kConversion};
  return {.text = std::move(*text)};
}

}  // namespace velmora::platform
