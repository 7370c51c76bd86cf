// The Windows program's main window: its class (the program's icons, the
// page's background), its size (the page's configured size in logical pixels
// at the monitor's scale, also its minimum), and MainWindow, the ShellWindow
// of native/shell/app/shell.h that the tray's handlers move: shown, hidden,
// brought to the front, with or without a taskbar button.
//
// Thread rules: the UI thread, which made the window; the taskbar's COM
// object lives in its apartment.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include "native/common/result.h"
#include "native/shell/app/shell.h"
#include "native/shell/win32/com.h"

namespace velmora::win32 {

// The icon of the window and the tray: resource 1 of the executable.
inline constexpr int kAppIconResource = 1;

// The program's icon at the system's size for `size_metric` (SM_CXICON,
// SM_CXSMICON); nullptr when it cannot be loaded.
HICON load_app_icon(int size_metric);

// The window's outer size at `dpi` for the page's configured size: also the
// smallest the user may make it (the window can only grow).
POINT window_size_for_dpi(UINT dpi);

// Registers the main window's class and makes the window with `proc`, which
// sees `param` in WM_NCCREATE's CREATESTRUCTW. The window is hidden, at the
// system's size: the caller fits it to its monitor's scale and shows it.
[[nodiscard]] Result<HWND> create_main_window(WNDPROC proc, void* param);

class MainWindow final : public ShellWindow {
 public:
  explicit MainWindow(HWND hwnd) : hwnd_(hwnd) {}
  void set_skip_taskbar(bool skip) override {
    skip_ = skip;
    apply_taskbar();
  }
  void unminimize() override {
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
  }
  void show() override {
    ::ShowWindow(hwnd_, SW_SHOW);
    // Showing gives the window its button back; a skipped one loses it again.
    if (skip_) apply_taskbar();
  }
  void hide() override { ::ShowWindow(hwnd_, SW_HIDE); }
  // The window comes to the front and its page takes the keyboard
  // (WM_SETFOCUS), even when the window was in front already.
  void set_focus() override {
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
  }

 private:
  void apply_taskbar();

  HWND hwnd_;
  bool skip_ = false;
  ComRef<ITaskbarList> taskbar_;
};

}  // namespace velmora::win32
