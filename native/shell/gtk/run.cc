#include "native/shell/gtk/run.h"

#include "native/shell/app/startup.h"
#include "native/shell/assets/embedded_assets.h"
#include "native/shell/gtk/gtk_shell.h"

namespace velmora {

void run() { start_up<SingleInstanceGuard>(&acquire_single_instance, &check_asset_table, &run_gtk_shell); }

void main_entry() { run(); }

}  // namespace velmora
