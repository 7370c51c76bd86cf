#include "native/shell/win32/tray_icon.h"

#include "native/platform/os_error.h"
#include "native/platform/win32.h"
#include "native/shell/win32/main_window.h"

namespace velmora::win32 {
namespace {

constexpr UINT kTrayId = 1;

}  // namespace

NOTIFYICONDATAW TrayIcon::data() const {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window_;
  nid.uID = kTrayId;
  return nid;
}

bool TrayIcon::notify_add() {
  NOTIFYICONDATAW nid = data();
  nid.uFlags = NIF_MESSAGE | NIF_ICON;
  nid.uCallbackMessage = callback_message_;
  nid.hIcon = icon_.get();
  return ::Shell_NotifyIconW(NIM_ADD, &nid);
}

Status TrayIcon::add(const std::vector<TrayMenuItem>& menu) {
  // The notification area draws at the system's scale.
  icon_ = load_app_icon(SM_CXSMICON, ::GetDpiForSystem());
  if (icon_ == nullptr) return platform::os_err("the tray icon cannot be loaded");
  menu_ = menu;
  if (!notify_add()) return Err("the tray icon cannot be added to the notification area");
  added_ = true;
  return Ok();
}

void TrayIcon::add_again() {
  if (added_) notify_add();
}

void TrayIcon::remove() {
  if (!added_) return;
  NOTIFYICONDATAW nid = data();
  ::Shell_NotifyIconW(NIM_DELETE, &nid);
  added_ = false;
}

void TrayIcon::on_message(UINT mouse_message, ShellApp& app) {
  using Kind = TrayIconEvent::Kind;
  auto click = [&app](MouseButton button, MouseButtonState state) {
    on_tray_icon_event(app, {Kind::kClick, button, state});
  };
  switch (mouse_message) {
    case WM_LBUTTONDOWN: return click(MouseButton::kLeft, MouseButtonState::kDown);
    case WM_LBUTTONUP: return click(MouseButton::kLeft, MouseButtonState::kUp);
    case WM_MBUTTONDOWN: return click(MouseButton::kMiddle, MouseButtonState::kDown);
    case WM_MBUTTONUP: return click(MouseButton::kMiddle, MouseButtonState::kUp);
    case WM_RBUTTONDOWN: return click(MouseButton::kRight, MouseButtonState::kDown);
    case WM_RBUTTONUP:
      click(MouseButton::kRight, MouseButtonState::kUp);
      return show_menu(app);  // the platform's default: the menu on a right click
    case WM_LBUTTONDBLCLK:
      return on_tray_icon_event(app, {Kind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp});
    case WM_MOUSEMOVE:
      return on_tray_icon_event(app, {Kind::kMove, MouseButton::kLeft, MouseButtonState::kUp});
  }
}

void TrayIcon::show_menu(ShellApp& app) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (std::size_t i = 0; i < menu_.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING, i + 1, platform::win32::widen(menu_[i].text).c_str());
  }
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes on a click elsewhere only when the window is in front.
  ::SetForegroundWindow(window_);
  const UINT chosen =
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr);
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen >= 1 && chosen <= menu_.size()) on_tray_menu_event(app, menu_[chosen - 1].id);
}

}  // namespace velmora::win32
