// The commands that reach the desktop: the subscription notification and its
// activation, opening a web page, reading the clipboard's text.
//
// Notifications need the GUI toolkit, and so does the clipboard on the host,
// so the two commands that reach them take the OS shell's DesktopServices
// (below; every OsShell of native/shell/app/shell.h provides them) from the
// shared objects. Without a shell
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
#include "native/platform/clipboard.h"

namespace velmora {

inline constexpr std::string_view TOAST_HINT_TEXT = "Нажмите, чтобы открыть личный кабинет";
inline constexpr std::string_view RENEW_BUTTON_TEXT = "Продлить подписку";
inline constexpr std::string_view RENEW_ACTION = "renew";

// The subscription notification as shown: three lines, its duration and one
// button (build_subscription_toast makes it).
struct SubscriptionToast {
  std::string title;
  std::string body;
  std::string hint;
  bool long_duration = false;
  std::string button_text;
  std::string button_argument;
};

using platform::ClipboardFailure;
using platform::ClipboardRead;

// The clipboard and notifications, which the desktop commands reach through
// the shared objects (SharedObjects::desktop). Called on the command thread.
class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  virtual ClipboardRead read_clipboard() = 0;
  // Shows the toast; its activation must call on_toast_activated. The error
  // is the notification platform's message.
  virtual Status show_notification(const SubscriptionToast& toast) = 0;
};

// The desktop without a shell (velmora-cmd, tests): the platform's clipboard
// (native/platform/clipboard.h), and a notification that fails with its text.
DesktopServices& headless_desktop();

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
