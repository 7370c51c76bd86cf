// The commands that reach the desktop: the subscription notification and its
// activation, opening a web page, reading the clipboard's text.
//
// Notifications need the GUI toolkit, and so does the clipboard on the host,
// so the two commands that reach them take the OS shell's DesktopServices
// (native/shell/shell.h) from the shared objects. Without a shell
// (velmora-cmd) that is headless_desktop(): the toast fails with its text
// and the clipboard is the platform's (native/platform/clipboard.h).
//
// Thread rules: the commands run on the command thread; the desktop
// services must be callable from it. on_toast_activated may run on any
// thread and touches no shared object.
#pragma once

#include <optional>
#include <string>

#include "native/common/result.h"
#include "native/shell/shell.h"

namespace velmora {

inline constexpr std::string_view TOAST_HINT_TEXT = "Нажмите, чтобы открыть личный кабинет";
inline constexpr std::string_view RENEW_BUTTON_TEXT = "Продлить подписку";
inline constexpr std::string_view RENEW_ACTION = "renew";

// The toast for the three arguments, unchanged; long for "warning" and
// "expired" (exact), short otherwise.
SubscriptionToast build_subscription_toast(const std::string& title, const std::string& body,
                                           const std::string& level);

[[nodiscard]] Status show_subscription_notification(DesktopServices& desktop, const std::string& title,
                                                    const std::string& body,
                                                    const std::string& level);

// For every activation (body or button): writes a line to standard output
// and opens the personal-cabinet page through "cmd.exe /C start "" URL".
// `argument` is the activation argument, if any. Never fails.
void on_toast_activated(const std::optional<std::string>& argument);

// Only absolute http and https addresses; handed to the desktop's default
// handler without any interpreter.
[[nodiscard]] Status open_external_url(const std::string& url);

[[nodiscard]] Result<std::string> read_clipboard_text(DesktopServices& desktop);

// The clipboard message for a failure, as in the error of read_clipboard_text.
std::string clipboard_failure_text(const ClipboardRead& read);

}  // namespace velmora
