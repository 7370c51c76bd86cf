// The clipboard's text through GTK, with the failure kinds the clipboard
// command reports.
//
// Thread rules: the UI thread only (it runs a nested main loop while the
// clipboard's owner answers).
#pragma once

#include "native/shell/services/desktop_commands.h"

namespace velmora {

ClipboardRead read_gtk_clipboard();

}  // namespace velmora
