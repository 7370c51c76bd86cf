// The subscription toast on Windows: its XML, and showing it through the
// WinRT notification platform under TOAST_APP_ID with on_toast_activated as
// the handler of every activation (body or button).
//
// Thread rules: show_windows_toast may run on any thread (it joins the
// process's multithreaded apartment when the thread has none); the platform
// calls the activation handler later, on a thread of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "native/common/result.h"
#include "native/shell/services/desktop_commands.h"
#include "native/shell/win32/com.h"
#include "native/shell/win32/winrt_toast.h"

namespace velmora::win32 {

// Windows PowerShell's application id: Windows knows it, so the toast needs no
// shortcut or registration of its own.
inline constexpr std::wstring_view TOAST_APP_ID =
    L"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";
static_assert(TOAST_APP_ID.size() == 76);

// The toast's XML: title, body and hint as its three lines, its duration and
// the one button. Every text is escaped; a character XML cannot carry (a
// control character other than tab, line feed and carriage return) becomes
// U+FFFD.
std::wstring toast_xml(const SubscriptionToast& toast);

// Shows the toast and returns at once. The error is the platform's text.
[[nodiscard]] Status show_windows_toast(const SubscriptionToast& toast);

// The Activated handler: passes the activation argument (none when the body
// was clicked) to `on_activated` and always answers success.
using ToastActivated = std::function<void(const std::optional<std::string>&)>;
ComRef<winrt::IToastActivatedHandler> make_toast_activation_handler(ToastActivated on_activated);

}  // namespace velmora::win32
