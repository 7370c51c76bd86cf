#include "native/shell/win32/main_window.h"

#include "native/platform/os_error.h"
#include "native/platform/win32.h"
#include "native/shell/services/app_config.h"

namespace velmora::win32 {
namespace {

using platform::os_err;

constexpr wchar_t kWindowClass[] = L"VelmoraMainWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

}  // namespace

HICON load_app_icon(int size_metric) {
  const int size = ::GetSystemMetrics(size_metric);
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

POINT window_size_for_dpi(UINT dpi) {
  RECT frame{0, 0, ::MulDiv(app::MAIN_WINDOW_WIDTH, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
             ::MulDiv(app::MAIN_WINDOW_HEIGHT, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

Result<HWND> create_main_window(WNDPROC proc, void* param) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.hIcon = load_app_icon(SM_CXICON);
  wc.hIconSm = load_app_icon(SM_CXSMICON);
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
