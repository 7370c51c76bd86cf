#include "native/shell/win32/main_window.h"

#include <commctrl.h>
#include <dwmapi.h>

#include <algorithm>
#include <utility>

#include "native/platform/os_error.h"
#include "native/platform/win32.h"
#include "native/shell/services/app_config.h"

namespace velmora::win32 {
namespace {

using platform::os_err;

constexpr wchar_t kWindowClass[] = L"VelmoraMainWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// DWMWA_USE_IMMERSIVE_DARK_MODE since Windows 10 20H1 (build 18985), and
// its number from 1809 (build 17763) until then.
constexpr DWORD kDarkModeAttribute = 20;
constexpr DWORD kDarkModeAttributeBefore20H1 = 19;

RECT work_area(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) {
    RECT primary{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &primary, 0);
    return primary;
  }
  return info.rcWork;
}

}  // namespace

UniqueIcon load_app_icon(int size_metric, UINT dpi) {
  const int size = ::GetSystemMetricsForDpi(size_metric, dpi);
  HICON icon = nullptr;
  if (FAILED(::LoadIconWithScaleDown(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource), size, size,
                                     &icon))) {
    return {};
  }
  return UniqueIcon(icon);
}

void set_window_icons(HWND window, UINT dpi) {
  for (auto [kind, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    UniqueIcon icon = load_app_icon(metric, dpi);
    if (!icon) continue;  // the window keeps the one it has
    const auto old = reinterpret_cast<HICON>(
        ::SendMessageW(window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon.release())));
    if (old != nullptr) ::DestroyIcon(old);
  }
}

void use_dark_title_bar(HWND window) { use_dark_title_bar(window, &::DwmSetWindowAttribute); }

void use_dark_title_bar(HWND window, SetWindowAttributeFn set_attribute) {
  const BOOL dark = TRUE;
  // A system without the attribute refuses its number; a failure leaves
  // the light frame, nothing worse.
  if (SUCCEEDED(set_attribute(window, kDarkModeAttribute, &dark, sizeof dark))) return;
  set_attribute(window, kDarkModeAttributeBefore20H1, &dark, sizeof dark);
}

POINT window_size_for_dpi(UINT dpi) {
  RECT frame{0, 0, ::MulDiv(app::MAIN_WINDOW_WIDTH, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
             ::MulDiv(app::MAIN_WINDOW_HEIGHT, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

RECT work_area_at(const RECT& rect) { return work_area(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST)); }

RECT work_area_of(HWND window) { return work_area(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST)); }

POINT min_window_size(UINT dpi, const RECT& work_area) {
  const POINT page = window_size_for_dpi(dpi);
  return {std::min(page.x, work_area.right - work_area.left), std::min(page.y, work_area.bottom - work_area.top)};
}

RECT fit_into(const RECT& wanted, const RECT& work_area) {
  const LONG width = std::min(wanted.right - wanted.left, work_area.right - work_area.left);
  const LONG height = std::min(wanted.bottom - wanted.top, work_area.bottom - work_area.top);
  const LONG left = std::clamp(wanted.left, work_area.left, work_area.right - width);
  const LONG top = std::clamp(wanted.top, work_area.top, work_area.bottom - height);
  return {left, top, left + width, top + height};
}

Result<HWND> create_main_window(WNDPROC proc, void* param) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground =
      ::CreateSolidBrush(RGB(app::PAGE_BACKGROUND_RED, app::PAGE_BACKGROUND_GREEN, app::PAGE_BACKGROUND_BLUE));
  wc.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&wc)) return os_err("the window class cannot be registered");

  const HWND hwnd = ::CreateWindowExW(0, kWindowClass, platform::win32::widen(app::MAIN_WINDOW_TITLE).c_str(),
                                      kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                      nullptr, nullptr, instance, param);
  if (hwnd == nullptr) return os_err("the main window cannot be created");
  return hwnd;
}

void MainWindow::apply_taskbar() {
  if (!taskbar_) {
    ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                       reinterpret_cast<void**>(taskbar_.put()));
    if (!taskbar_ || FAILED(taskbar_->HrInit())) {
      taskbar_ = {};
      return;
    }
  }
  if (skip_) {
    taskbar_->DeleteTab(hwnd_);
  } else {
    taskbar_->AddTab(hwnd_);
  }
}

}  // namespace velmora::win32
