// The window, tray and second-launch handlers, and the deep-link service.
//
// The handlers take the shell through the abstract ShellApp and ShellWindow,
// so their logic runs without a display: the GTK host implements them, tests
// use a fake.
//
// Thread rules: every handler runs on the UI thread, between other events.
// The quit flag is atomic; PendingDeepLinks has its own lock.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/result.h"
#include "native/shell/shared_objects.h"

namespace velmora {

inline constexpr std::string_view DEEP_LINK_EVENT = "velmora-deep-link";
inline constexpr std::string_view DEEP_LINK_NEW_URL_EVENT = "deep-link://new-url";

// The main window's operations; none of them reports failure.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual void set_skip_taskbar(bool skip) = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
};

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

// The tray menu, in order.
inline constexpr TrayMenuItem TRAY_MENU[] = {{"show", "Открыть"}, {"quit", "Выход"}};

// The deep-link service: the current link of the configured scheme. Safe
// to use from any thread.
class DeepLinkService {
 public:
  // Acts only on exactly one argument after the program's path that parses
  // as a URL of the "velmora" scheme: records it and returns the payload of
  // the new-link event (a JSON list with the URL); nullopt otherwise.
  std::optional<std::string> handle_arguments(const std::vector<std::string>& args);
  // The current link, or nullopt before any.
  std::optional<std::vector<std::string>> current() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> current_;
};

// The application as the handlers see it.
class ShellApp {
 public:
  virtual ~ShellApp() = default;
  // The window labelled "main", or null when there is none.
  virtual ShellWindow* main_window() = 0;
  virtual SharedObjects& shared() = 0;
  // Null when the deep-link service is not registered.
  virtual DeepLinkService* deep_links() = 0;
  // Sends an event to every web view; a failure is dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Builds the tray icon (the window's icon) with the menu; it lives as long
  // as the process.
  virtual Status create_tray(const std::vector<TrayMenuItem>& menu) = 0;
  // Stops the event loop; the process ends with `code`.
  virtual void exit(int code) = 0;
};

// What a second launch hands to the running instance: its command line (the
// program's path first) and its working folder.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string working_dir;
  bool operator==(const SecondLaunch&) const = default;
};

enum class WindowEvent { kCloseRequested, kOther };

enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  MouseButtonState state = MouseButtonState::kUp;
};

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
