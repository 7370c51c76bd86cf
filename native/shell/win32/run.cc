#include "native/shell/win32/run.h"

#include "native/shell/app/startup.h"
#include "native/shell/assets/embedded_assets.h"

namespace velmora {

namespace win32 {
void run_program(PageViewFactory create_page) {
  start_up<SingleInstanceGuard>(&acquire_single_instance, &check_asset_table, [create_page](SingleInstanceGuard guard) {
    return run_win32_shell(std::move(guard), create_page);
  });
}
}  // namespace win32

void run() { win32::run_program(&win32::create_webview2_host); }

void main_entry() { run(); }

}  // namespace velmora
