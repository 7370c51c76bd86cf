#include "native/shell/win32/win32_shell.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/platform/clipboard.h"
#include "native/platform/os_error.h"
#include "native/platform/win32.h"
#include "native/shell/app/shell.h"
#include "native/shell/app/startup.h"
#include "native/shell/app/tray.h"
#include "native/shell/win32/dialogs.h"
#include "native/shell/win32/main_window.h"
#include "native/shell/win32/quit_request.h"
#include "native/shell/win32/toast.h"
#include "native/shell/win32/tray_icon.h"
#include "native/shell/win32/ui_loop.h"

namespace velmora::win32 {
namespace {

// Wakes the loop to run the queued tasks (ui_loop.h).
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kTrayCallback = WM_APP + 2;  // the tray icon's events (tray_icon.h)
// At login the taskbar may come after the program: the icon waits this long
// for it.
constexpr UINT_PTR kTrayWaitTimer = 1;
constexpr UINT kTrayWaitMs = 2 * 60 * 1000;

class Win32Shell final : public OsShell {
 public:
  Win32Shell(SingleInstanceGuard guard, PageViewFactory create_page)
      : guard_(std::move(guard)),
        app_(*this),
        tasks_(kRunTasks),
        page_(create_page, app_,
              [this](std::function<void()> task) { post(std::move(task)); }, [this] { remove_tray_icon(); }) {}

  Result<int> run();

  // OsShell (UI thread). Dialogs run from the loop, outside the web view's
  // handler that asked for them.
  ShellWindow* main_window() override { return window_ ? &*window_ : nullptr; }
  Status create_tray(const std::vector<TrayMenuItem>& menu) override;
  void emit(std::string_view event, std::string_view payload_json) override { page_.emit(event, payload_json); }
  void show_message(const MessageDialog& d, std::function<void()> done) override {
    post([this, d, done = std::move(done)] {
      message_box(dialog_owner(), d.message, d.title, d.kind);
      done();
    });
  }
  void ask(const AskDialog& d, std::function<void(bool)> done) override {
    post([this, d, done = std::move(done)] { done(ask_box(dialog_owner(), d)); });
  }
  void quit_loop(int code) override {
    remove_tray_icon();
    ::PostQuitMessage(code);
  }

  // OsShell (command thread)
  ClipboardRead read_clipboard() override { return platform::read_clipboard_text(); }
  Status show_notification(const SubscriptionToast& toast) override { return show_windows_toast(toast); }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  Status build_window();
  // The monitor's work area changed: a window larger than the work area is
  // cut to it.
  void fit_to_work_area();
  // Queues a task for the UI thread; any thread.
  void post(std::function<void()> task) { tasks_.post(std::move(task)); }
  HWND dialog_owner() const { return ::IsWindowVisible(hwnd_) ? hwnd_ : nullptr; }
  void remove_tray_icon() {
    if (tray_) tray_->remove();
  }

  SingleInstanceGuard guard_;
  ShellApp app_;
  HWND hwnd_ = nullptr;
  std::optional<MainWindow> window_;
  // The scale the window is sized for, and while a move to another scale
  // places it, the work area of the monitor it goes to.
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  std::optional<RECT> moving_to_;
  UINT taskbar_created_ = 0;
  UINT quit_request_ = 0;
  std::optional<TrayIcon> tray_;
  UiTasks tasks_;
  PageLife page_;  // declared last: posts through tasks_
};

LRESULT CALLBACK Win32Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Shell*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    self->tasks_.set_window(hwnd);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self != nullptr ? self->handle(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32Shell::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbar_created_ && taskbar_created_ != 0) {
    // The taskbar came (at login, after the program) or Explorer restarted:
    // its notification area starts empty.
    if (tray_ && tray_->add_again()) ::KillTimer(hwnd_, kTrayWaitTimer);
    return 0;
  }
  if (msg == quit_request_ && quit_request_ != 0) {
    // An installer asks: answered at once, the quit runs from the loop.
    post([this] { quit_application(app_, 0); });
    return kQuitRequestTaken;
  }
  switch (msg) {
    case kRunTasks:
      tasks_.run_tasks();
      return 0;
    case kTrayCallback:
      if (tray_) tray_->on_message(wp, lp, app_);
      return 0;
    case WM_TIMER:
      if (wp != kTrayWaitTimer) break;
      ::KillTimer(hwnd_, kTrayWaitTimer);
      if (tray_ && !tray_->added()) {
        page_.give_up("the tray icon cannot be added to the notification area: no taskbar took it within " +
                      std::to_string(kTrayWaitMs / 60000) + " minutes");
      }
      return 0;
    case WM_GETMINMAXINFO:
      // The work area as it is now, wherever the window is (maximised too: a
      // minimum larger than the work area would push the window's bottom
      // under the taskbar).
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize =
          min_window_size(dpi_, moving_to_ ? *moving_to_ : work_area_of(hwnd_));
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: Windows suggests the place and
      // size that keep the window's look, which may not fit that monitor.
      dpi_ = HIWORD(wp);
      const RECT& suggested = *reinterpret_cast<const RECT*>(lp);
      moving_to_ = work_area_at(suggested);
      const RECT fitted = fit_into(suggested, *moving_to_);
      ::SetWindowPos(hwnd_, nullptr, fitted.left, fitted.top, fitted.right - fitted.left,
                     fitted.bottom - fitted.top, SWP_NOZORDER | SWP_NOACTIVATE);
      moving_to_.reset();
      set_window_icons(hwnd_, dpi_);
      return 0;
    }
    case WM_DISPLAYCHANGE:
      fit_to_work_area();
      break;
    case WM_SETTINGCHANGE:
      if (wp == SPI_SETWORKAREA) fit_to_work_area();
      break;
    case WM_SETFOCUS:
      // Any activation (start, restore, a click on the taskbar, Alt+Tab):
      // typing goes to the page without a click.
      page_.focus();
      return 0;
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
      page_.update();
      break;
    case WM_CLOSE:
      if (window_ && on_window_event(app_, *window_, WindowEvent::kCloseRequested)) return 0;
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      remove_tray_icon();
      ::PostQuitMessage(0);  // the run ends with the exit code recorded, if any
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends: the same clean-up as the tray's quit, before
      // Windows ends the process.
      if (wp) quit_application(app_, 0);
      return 0;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

Status Win32Shell::build_window() {
  if (Result<HWND> made = create_main_window(&Win32Shell::window_proc, this); !made) return made.err();
  // Made hidden at the system's size, then fitted to its monitor's scale
  // and work area.
  dpi_ = ::GetDpiForWindow(hwnd_);
  RECT at{};
  ::GetWindowRect(hwnd_, &at);
  const POINT size = window_size_for_dpi(dpi_);
  const RECT wanted{at.left, at.top, at.left + size.x, at.top + size.y};
  const RECT fitted = fit_into(wanted, work_area_at(wanted));
  ::SetWindowPos(hwnd_, nullptr, fitted.left, fitted.top, fitted.right - fitted.left, fitted.bottom - fitted.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  set_window_icons(hwnd_, dpi_);
  use_dark_title_bar(hwnd_);
  window_.emplace(hwnd_);
  ::ShowWindow(hwnd_, SW_SHOWDEFAULT);
  return Ok();
}

void Win32Shell::fit_to_work_area() {
  // A maximised or minimised window is placed by Windows itself.
  if (::IsZoomed(hwnd_) || ::IsIconic(hwnd_)) return;
  RECT at{};
  ::GetWindowRect(hwnd_, &at);
  const RECT fitted = fit_into(at, work_area_of(hwnd_));
  if (fitted.right - fitted.left == at.right - at.left && fitted.bottom - fitted.top == at.bottom - at.top) return;
  ::SetWindowPos(hwnd_, nullptr, fitted.left, fitted.top, fitted.right - fitted.left, fitted.bottom - fitted.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

Status Win32Shell::create_tray(const std::vector<TrayMenuItem>& menu) {
  tray_.emplace(hwnd_, kTrayCallback);
  Result<bool> added = tray_->add(menu);
  if (!added) return added.err();
  // No taskbar yet: the icon is added when "TaskbarCreated" comes, or the
  // run ends when it does not come in time.
  if (!*added && ::SetTimer(hwnd_, kTrayWaitTimer, kTrayWaitMs, nullptr) == 0) {
    return platform::os_err("the tray icon cannot be added to the notification area");
  }
  return Ok();
}

Result<int> Win32Shell::run() {
  // WebView2 and the taskbar's COM objects live in this thread's apartment.
  if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    return Err("the main thread cannot use COM: " + platform::win32::hresult_text(hr));
  }
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  quit_request_ = ::RegisterWindowMessageW(kQuitRequestName);
  // Answered at once: the launch is handled from the loop, never inside the
  // second process's SendMessage.
  guard_.on_launch([this](const SecondLaunch& launch) {
    post([this, launch] { on_second_instance(app_, launch.args, launch.working_dir); });
  });
  if (Status s = build_window(); !s) return s.err();
  page_.create(hwnd_);
  // A page that could not be made has given up the run already.
  if (app_.failed()) return app_.outcome(kFatalExitCode);
  if (Status s = setup_tray(app_); !s) return s.err();

  return app_.outcome(run_message_loop());
}

}  // namespace

Result<int> run_win32_shell(SingleInstanceGuard guard, PageViewFactory create_page) {
  // Lives until the process ends: the exit skips destructors, as a command
  // may still be running on the bridge's thread.
  auto* shell = new Win32Shell(std::move(guard), create_page);
  return shell->run();
}

}  // namespace velmora::win32
