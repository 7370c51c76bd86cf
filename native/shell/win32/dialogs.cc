#include "native/shell/win32/dialogs.h"

#include <commctrl.h>

#include <string>

#include "native/platform/win32.h"

namespace velmora::win32 {
namespace {

using platform::win32::widen;

constexpr int kAskAccept = 100;
constexpr int kAskDecline = 101;

HRESULT CALLBACK ask_box_events(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR) {
  if (notification == TDN_CREATED) ::SetForegroundWindow(dialog);
  return S_OK;
}

}  // namespace

void message_box(HWND owner, std::string_view message, std::string_view title, std::string_view kind) {
  ::MessageBoxW(owner, widen(message).c_str(), widen(title).c_str(),
                MB_OK | MB_SETFOREGROUND | (kind == "error" ? MB_ICONERROR : MB_ICONINFORMATION));
}

// A task dialog, as a message box has only the system's button texts.
bool ask_box(HWND owner, const AskDialog& d) {
  const std::wstring title = widen(d.title);
  const std::wstring text = widen(d.message);
  const std::wstring accept = widen(d.ok_label);
  const std::wstring decline = widen(d.cancel_label);
  const TASKDIALOG_BUTTON buttons[] = {{kAskAccept, accept.c_str()}, {kAskDecline, decline.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (owner != nullptr ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = d.kind == "error" ? TD_ERROR_ICON : TD_INFORMATION_ICON;
  config.pszContent = text.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = kAskAccept;
  config.pfCallback = &ask_box_events;
  int chosen = 0;
  return SUCCEEDED(::TaskDialogIndirect(&config, &chosen, nullptr, nullptr)) && chosen == kAskAccept;
}

}  // namespace velmora::win32
