// The Windows program's icon in the notification area and its menu: the
// icon's mouse messages become the tray's handler events
// (native/shell/app/tray.h); a right click, Shift+F10 or the menu key, and
// Enter or Space on the icon open the menu at the icon ("Открыть" its default
// item), and a menu closed with nothing chosen from the keyboard gives the
// focus back to the notification area. The icon speaks the notification
// area's version 4 (NOTIFYICON_VERSION_4): the callback's lParam carries the
// event in its low word, wParam the menu's anchor in screen coordinates.
// An icon the notification area did not take (no taskbar yet at login) or
// lost (Explorer restarted) is added when "TaskbarCreated" comes.
//
// Thread rules: the UI thread, which owns `window`; the icon's messages come
// to that window as `callback_message`.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "native/common/result.h"
#include "native/shell/app/tray.h"
#include "native/shell/win32/main_window.h"

namespace velmora::win32 {

class TrayIcon {
 public:
  TrayIcon(HWND window, UINT callback_message) : window_(window), callback_message_(callback_message) {}
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Loads the icon and adds it with `menu`: false when the notification area
  // did not take it (add_again when "TaskbarCreated" comes); an icon that
  // cannot be loaded is an error.
  [[nodiscard]] Result<bool> add(const std::vector<TrayMenuItem>& menu);
  bool added() const { return added_; }
  // "TaskbarCreated": Explorer's notification area is (back) in place, empty.
  // Adds the icon unless it was removed; true when it is shown.
  bool add_again();
  // Idempotent, and for good; the icon must not outlive the process.
  void remove();
  // A callback message's parameters.
  void on_message(WPARAM wp, LPARAM lp, ShellApp& app);

 private:
  bool notify_add();
  // `by_keyboard`: the focus goes back to the notification area when the
  // menu closes with nothing chosen.
  void show_menu(POINT at, bool by_keyboard, ShellApp& app);
  NOTIFYICONDATAW data() const;

  HWND window_;
  UINT callback_message_;
  UniqueIcon icon_;
  std::vector<TrayMenuItem> menu_;
  bool wanted_ = false;  // added and not removed: the icon belongs in the notification area
  bool added_ = false;
  bool right_click_ = false;
  bool menu_open_ = false;  // a right button's release: the context menu that follows is the mouse's
};

}  // namespace velmora::win32
