// The GTK shell's tray icon: an Ayatana AppIndicator with the tray's menu,
// whose items call the tray's handlers (native/shell/app/tray.h). The indicator
// reports no left click; its secondary activation (a middle click on most
// panels) chooses the "show" item.
//
// Thread rules: the UI thread only.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <vector>

#include "native/common/result.h"
#include "native/shell/app/tray.h"

namespace velmora {

// The indicator, shown, with `menu`; its items call `app`'s handlers, so
// `app` outlives it.
[[nodiscard]] Result<AppIndicator*> create_gtk_tray(const std::vector<TrayMenuItem>& menu, ShellApp& app);

}  // namespace velmora
