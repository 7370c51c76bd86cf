#include "native/shell/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

namespace velmora {

ClipboardRead read_gtk_clipboard() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return ClipboardRead{.failure = ClipboardFailure::kUnsupported};
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  // No text target, an empty clipboard, or an owner that did not answer.
  if (text == nullptr) return ClipboardRead{.failure = ClipboardFailure::kEmpty};
  ClipboardRead read{.text = std::string(text)};
  g_free(text);
  return read;
}

}  // namespace velmora
