// The Windows program's icon in the notification area and its menu: the
// icon's mouse messages become the tray's handler events
// (native/shell/app/tray.h), a right click opens the menu, and an icon lost when
// Explorer restarts is added again.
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

  // Adds the icon with `menu`.
  [[nodiscard]] Status add(const std::vector<TrayMenuItem>& menu);
  bool added() const { return added_; }
  // Explorer restarted: its notification area starts empty.
  void add_again();
  // Idempotent; the icon must not outlive the process.
  void remove();
  // `mouse_message`: the low word of the callback message's lParam.
  void on_message(UINT mouse_message, ShellApp& app);

 private:
  bool notify_add();
  void show_menu(ShellApp& app);
  NOTIFYICONDATAW data() const;

  HWND window_;
  UINT callback_message_;
  UniqueIcon icon_;
  std::vector<TrayMenuItem> menu_;
  bool added_ = false;
};

}  // namespace velmora::win32
