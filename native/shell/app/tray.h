// The window, tray and second-launch handlers: what the program does when
// the OS shell (native/shell/app/shell.h) reports a close request, a click on
// the tray icon, a choice in its menu, a second launch or the quit.
//
// The handlers take the ShellApp, and through it the shell's window, tray,
// events and exit, so their logic runs without a display: every shell calls
// them, tests use the FakeShell.
//
// Thread rules: every handler runs on the UI thread, between other events.
// The quit flag is atomic; PendingDeepLinks has its own lock.
#pragma once

#include <string_view>
#include <vector>

#include "native/common/result.h"
#include "native/shell/app/shell.h"

namespace velmora {

inline constexpr std::string_view DEEP_LINK_EVENT = "velmora-deep-link";
inline constexpr std::string_view DEEP_LINK_NEW_URL_EVENT = "deep-link://new-url";

// The tray menu, in order.
inline constexpr TrayMenuItem TRAY_MENU[] = {{"show", "Открыть"}, {"quit", "Выход"}};

// Builds the tray; its error ends the program.
[[nodiscard]] Status setup_tray(ShellApp& app);

// Returns true when the close must be prevented (the window was hidden).
bool on_window_event(ShellApp& app, ShellWindow& window, WindowEvent event);

void on_tray_icon_event(ShellApp& app, const TrayIconEvent& event);
void on_tray_menu_event(ShellApp& app, std::string_view id);
void on_second_instance(ShellApp& app, const std::vector<std::string>& args,
                        std::string_view working_dir);

// Skip-taskbar off, unminimize, show, focus; nothing without a main window.
void restore_main_window(ShellApp& app);
// Skip-taskbar on, then hide.
void hide_main_window_to_tray(ShellWindow& window);

// The tray quit: sets the quit flag, runs the clean-up (which stops a start
// under way and waits for it), exits with `code`. Every orderly exit of
// either shell comes here: the end of the desktop session and termination
// signals too.
void quit_application(ShellApp& app, int code);

}  // namespace velmora
