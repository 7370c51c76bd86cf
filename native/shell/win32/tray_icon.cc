#include "native/shell/win32/tray_icon.h"

#include <windowsx.h>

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
  // A busy notification area may time out and still take the icon: then it
  // is there to change.
  if (!::Shell_NotifyIconW(NIM_ADD, &nid) && !::Shell_NotifyIconW(NIM_MODIFY, &nid)) return false;
  // Asked of every icon added: the version holds for this one only.
  nid.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &nid);
  return true;
}

Result<bool> TrayIcon::add(const std::vector<TrayMenuItem>& menu) {
  // The notification area draws at the system's scale.
  icon_ = load_app_icon(SM_CXSMICON, ::GetDpiForSystem());
  if (icon_ == nullptr) return platform::os_err("the tray icon cannot be loaded");
  menu_ = menu;
  wanted_ = true;
  added_ = notify_add();
  return added_;
}

bool TrayIcon::add_again() {
  if (wanted_) added_ = notify_add();
  return added_;
}

void TrayIcon::remove() {
  wanted_ = false;
  if (!added_) return;
  NOTIFYICONDATAW nid = data();
  ::Shell_NotifyIconW(NIM_DELETE, &nid);
  added_ = false;
}

void TrayIcon::on_message(WPARAM wp, LPARAM lp, ShellApp& app) {
  using Kind = TrayIconEvent::Kind;
  auto click = [&app](MouseButton button, MouseButtonState state) {
    on_tray_icon_event(app, {Kind::kClick, button, state});
  };
  const POINT anchor{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
  const UINT event = LOWORD(lp);
  switch (event) {
    case WM_LBUTTONDOWN: return click(MouseButton::kLeft, MouseButtonState::kDown);
    case WM_LBUTTONUP: return click(MouseButton::kLeft, MouseButtonState::kUp);
    case WM_MBUTTONDOWN: return click(MouseButton::kMiddle, MouseButtonState::kDown);
    case WM_MBUTTONUP: return click(MouseButton::kMiddle, MouseButtonState::kUp);
    case WM_RBUTTONDOWN: return click(MouseButton::kRight, MouseButtonState::kDown);
    case WM_RBUTTONUP:
      right_click_ = true;  // the menu comes with the WM_CONTEXTMENU that follows
      return click(MouseButton::kRight, MouseButtonState::kUp);
    case WM_LBUTTONDBLCLK:
      return on_tray_icon_event(app, {Kind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp});
    case WM_MOUSEMOVE:
      return on_tray_icon_event(app, {Kind::kMove, MouseButton::kLeft, MouseButtonState::kUp});
    case WM_CONTEXTMENU: {
      // A right click, Shift+F10 or the menu key.
      const bool by_keyboard = !right_click_;
      right_click_ = false;
      return show_menu(anchor, by_keyboard, app);
    }
    case NIN_KEYSELECT:
      // Enter or Space on the icon.
      return show_menu(anchor, true, app);
  }
  // NIN_SELECT (a left click, also said by its button messages), balloons and
  // pop-ups: nothing.
}

void TrayIcon::show_menu(POINT at, bool by_keyboard, ShellApp& app) {
  // The menu's loop dispatches the icon's messages too: a key reported
  // twice, or a click while it is open, opens no second menu.
  if (menu_open_) return;
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (std::size_t i = 0; i < menu_.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING, i + 1, platform::win32::widen(menu_[i].text).c_str());
  }
  // The first item ("Открыть") is the default, shown in bold.
  ::SetMenuDefaultItem(menu, 1, FALSE);
  // The menu takes the keyboard and closes on a click elsewhere only when
  // its owner is in front; the posted message lets it close on the first
  // click (TrackPopupMenu's documented remarks).
  ::SetForegroundWindow(window_);
  const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  menu_open_ = true;
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(
      menu, align | TPM_BOTTOMALIGN | TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, window_, nullptr));
  menu_open_ = false;
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen >= 1 && chosen <= menu_.size()) return on_tray_menu_event(app, menu_[chosen - 1].id);
  // Closed with Esc: the keyboard goes back to the icons.
  if (by_keyboard && wanted_) {
    NOTIFYICONDATAW nid = data();
    ::Shell_NotifyIconW(NIM_SETFOCUS, &nid);
  }
}

}  // namespace velmora::win32
