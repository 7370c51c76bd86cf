// The contract between the program and its OS shell, in one place.
//
// An OS shell (the GTK shell, the Windows shell, velmora-devserver, the
// tests' FakeShell) implements OsShell, the operating system's primitives:
// the main window, the tray icon, dialogs, the clipboard, notifications,
// the page's events and the stop of its event loop. It holds one ShellApp,
// made with itself: what the program gives every shell, written once: the
// shared objects, the bridge the page talks to, the deep-link service,
// start-at-login and the updater behind the page's shell operations, and
// the exit bookkeeping. The shell reports its events to the handlers of
// native/shell/app/tray.h, which take the ShellApp: a close request
// (on_window_event), the tray icon and its menu (on_tray_icon_event,
// on_tray_menu_event), a second launch (on_second_instance, which the
// single-instance guard's handler calls), the quit (quit_application, also
// for the end of the session and termination signals); setup_tray builds the
// tray once the main window exists.
//
// The page is shown by each shell's page host, which hands the page's calls
// to the ShellApp's bridge; OsShell::emit sends it the program's events.
//
// Thread rules: OsShell's methods are called on the UI thread (the thread of
// the event loop), except read_clipboard and show_notification, which the
// commands call on the bridge's command thread; a shell that can only reach
// them on the UI thread marshals and waits. ShellApp is made and used on the
// UI thread; the bridge calls its shell operations on the threads that
// bridge.h names; the deep-link service has its own lock.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"
#include "native/shell/bridge/bridge.h"
#include "native/shell/bridge/shared_objects.h"
#include "native/shell/services/desktop_commands.h"
#include "native/shell/services/updater.h"

namespace velmora {

// ---- What passes between the two sides ----

// What a second launch hands to the running instance: its command line (the
// program's path first) and its working folder.
struct SecondLaunch {
  std::vector<std::string> args;
  std::string working_dir;
  bool operator==(const SecondLaunch&) const = default;
};

// One item of the tray menu: the id its choice reports, and its text.
struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

// What the window reports; only a close request matters to the program.
enum class WindowEvent { kCloseRequested, kOther };

// What the tray icon reports.
enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  MouseButtonState state = MouseButtonState::kUp;
};


// ---- What the OS shell provides ----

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

// The clipboard and notifications (DesktopServices: read_clipboard,
// show_notification) are declared with the desktop commands that reach
// them (native/shell/services/desktop_commands.h); every OS shell provides them.
class OsShell : public DesktopServices {
 public:
  // The window labelled "main", or null when there is none (yet).
  virtual ShellWindow* main_window() = 0;
  // Builds the tray icon (the window's icon) with the menu; it lives as long
  // as the process. Its clicks and choices go to the tray's handlers.
  virtual Status create_tray(const std::vector<TrayMenuItem>& menu) = 0;
  // Sends an event to the page; a failure is dropped.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // `done` is called once when the user has closed the dialog (any thread).
  virtual void show_message(const MessageDialog& dialog, std::function<void()> done) = 0;
  // `done(true)` when the user chose the first (ok) button.
  virtual void ask(const AskDialog& dialog, std::function<void(bool)> done) = 0;
  // Stops the event loop, which then ends the run with the exit code
  // ShellApp::exit recorded (`code`); a tray icon that would outlive the
  // process goes first.
  virtual void quit_loop(int code) = 0;
};

// ---- What the program gives it ----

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

// The application as the handlers see it. Made by the shell before its page
// loads (the shared objects' start-up step runs then); `shell` outlives it.
class ShellApp final : private ShellServices {
 public:
  // The link this process was started with is the deep-link service's first
  // one. `updater` is where the updater looks for releases.
  explicit ShellApp(OsShell& shell, UpdaterConfig updater = default_updater_config());
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

  OsShell& shell() { return shell_; }
  ShellWindow* main_window() { return shell_.main_window(); }
  SharedObjects& shared() { return shared_; }
  DeepLinkService& deep_links() { return deep_links_; }
  // The page's calls go here (the page host hands them over).
  Bridge& bridge() { return bridge_; }
  void emit(std::string_view event, std::string_view payload_json) { shell_.emit(event, payload_json); }

  // Ends the event loop with `code` as the process's exit code.
  void exit(int code);
  // Records the error that ends the run as a failure; false when one is
  // recorded already. The shell stops its loop itself.
  bool fail(std::string error);
  bool failed() const { return failure_.has_value(); }
  // What the run ends with once the loop has stopped with `loop_code`: the
  // recorded failure, else the recorded exit code, else `loop_code`.
  [[nodiscard]] Result<int> outcome(int loop_code) const;

 private:
  // The page's shell operations (bridge.h): the window and the dialogs are
  // the shell's, the rest the program's.
  void set_skip_taskbar(bool skip) override;
  void hide_window() override;
  void show_message(const MessageDialog& dialog, std::function<void()> done) override;
  void ask(const AskDialog& dialog, std::function<void(bool)> done) override;
  std::optional<std::vector<std::string>> current_deep_link() override;
  Result<bool> autostart_is_enabled() override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  Result<Json> updater_check() override;
  Status updater_download_and_install() override;

  OsShell& shell_;
  SharedObjects shared_;
  DeepLinkService deep_links_;
  Updater updater_;
  std::optional<int> exit_code_;
  std::optional<std::string> failure_;
  // Declared last: its threads stop before the rest goes.
  Bridge bridge_;
};

}  // namespace velmora
