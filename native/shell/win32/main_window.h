// The Windows program's main window: its class (the page's background), its
// icons (the frame drawn for the window's scale), its dark title bar, its size
// (the page's configured size in logical pixels at the monitor's scale, also
// its minimum, both cut to the monitor's work area where they do not fit: the
// page scrolls), and MainWindow, the ShellWindow of native/shell/app/shell.h
// that the tray's handlers move: shown, hidden, brought to the front, with or
// without a taskbar button.
//
// Thread rules: the UI thread, which made the window; the taskbar's COM
// object lives in its apartment.
#pragma once

#include <windows.h>
#include <shobjidl.h>

#include <memory>
#include <type_traits>

#include "native/common/result.h"
#include "native/shell/app/shell.h"
#include "native/shell/win32/com.h"

namespace velmora::win32 {

// The icon of the window and the tray: resource 1 of the executable.
inline constexpr int kAppIconResource = 1;

struct IconDestroyer {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
// An icon the program loaded, destroyed when dropped.
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// The program's icon at the size of `size_metric` (SM_CXICON, SM_CXSMICON) at
// `dpi`: the icon file's frame of that size, or a larger one scaled down;
// empty when it cannot be loaded.
UniqueIcon load_app_icon(int size_metric, UINT dpi);

// Gives `window` the program's big and small icons for `dpi` (title bar,
// Alt+Tab, taskbar button); the icons it had from here before are destroyed.
void set_window_icons(HWND window, UINT dpi);

// Asks the desktop window manager for a dark title bar over the page's dark
// look, where the system has one (Windows 10 1809 and later); elsewhere the
// frame stays as it is.
void use_dark_title_bar(HWND window);
// The same through `set_attribute`, DwmSetWindowAttribute's stand-in in tests.
using SetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
void use_dark_title_bar(HWND window, SetWindowAttributeFn set_attribute);

// The window's outer size at `dpi` for the page's configured size.
POINT window_size_for_dpi(UINT dpi);

// The work area (the monitor without the taskbar) of the monitor that holds
// the most of `rect`, or the nearest one.
RECT work_area_at(const RECT& rect);
// The same for where `window` is, or is restored to when minimised.
RECT work_area_of(HWND window);

// The smallest the user may make the window at `dpi` on a monitor with
// `work_area`: the page's size where it fits, else no larger than the work
// area (the window can only grow from there).
POINT min_window_size(UINT dpi, const RECT& work_area);

// `wanted` no larger than `work_area` and moved inside it where it sticks out.
RECT fit_into(const RECT& wanted, const RECT& work_area);

// Registers the main window's class and makes the window with `proc`, which
// sees `param` in WM_NCCREATE's CREATESTRUCTW. The window is hidden, at the
// system's size, without icons: the caller fits it to its monitor's scale and
// work area, gives it its icons and shows it.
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
