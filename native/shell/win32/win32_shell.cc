#include "native/shell/win32/win32_shell.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/platform/clipboard.h"
#include "native/platform/os_error.h"
#include "native/platform/win32.h"
#include "native/shell/app_config.h"
#include "native/shell/desktop_commands.h"
#include "native/shell/shell_services.h"
#include "native/shell/startup.h"
#include "native/shell/tray.h"
#include "native/shell/win32/com.h"
#include "native/shell/win32/toast.h"

namespace velmora::win32 {
namespace {

using platform::os_err;
using platform::win32::widen;

constexpr wchar_t kWindowClass[] = L"VelmoraMainWindow";
// Wakes the loop to run the queued tasks. Any program on the desktop can
// post it, so it carries nothing: the tasks live in the shell's own queue.
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kTrayCallback = WM_APP + 2;  // lParam: the mouse message on the icon
constexpr UINT kTrayId = 1;
// A page that fails this often is given up: the runtime is broken.
constexpr std::size_t kPageFailuresForGood = 3;
constexpr auto kPageFailureWindow = std::chrono::minutes(1);
constexpr char kWebView2Page[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

// Without an owner (the window is hidden to the tray) a box comes to the
// front by itself rather than opening behind other programs.
void message_box(HWND owner, std::string_view message, std::string_view title, std::string_view kind) {
  ::MessageBoxW(owner, widen(message).c_str(), widen(title).c_str(),
                MB_OK | MB_SETFOREGROUND | (kind == "error" ? MB_ICONERROR : MB_ICONINFORMATION));
}

constexpr int kAskAccept = 100;
constexpr int kAskDecline = 101;

HRESULT CALLBACK ask_box_events(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR) {
  if (notification == TDN_CREATED) ::SetForegroundWindow(dialog);
  return S_OK;
}

// A question with the page's own button texts (a message box has only the
// system's); true when the first was chosen. Closing it or Esc declines.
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

constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// The configured size is the page's (the client area) in logical pixels:
// the window's outer size at `dpi`, which is also its minimum (the window
// can only grow).
POINT window_size_for_dpi(UINT dpi) {
  RECT frame{0, 0, ::MulDiv(app::MAIN_WINDOW_WIDTH, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
             ::MulDiv(app::MAIN_WINDOW_HEIGHT, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

HICON load_app_icon(int size_metric) {
  const int size = ::GetSystemMetrics(size_metric);
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconResource),
                                         IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

class MainWindow final : public ShellWindow {
 public:
  explicit MainWindow(HWND hwnd) : hwnd_(hwnd) {}
  void set_skip_taskbar(bool skip) override {
    skip_ = skip;
    apply_taskbar();
  }
  void unminimize() override {
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
  }
  void show() override {
    ::ShowWindow(hwnd_, SW_SHOW);
    // Showing gives the window its button back; a skipped one loses it again.
    if (skip_) apply_taskbar();
  }
  void hide() override { ::ShowWindow(hwnd_, SW_HIDE); }
  // The window comes to the front and its page takes the keyboard
  // (WM_SETFOCUS), even when the window was in front already.
  void set_focus() override {
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
  }

 private:
  void apply_taskbar() {
    if (!taskbar_) {
      ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList,
                         reinterpret_cast<void**>(taskbar_.put()));
      if (!taskbar_ || FAILED(taskbar_->HrInit())) {
        taskbar_ = {};
        return;
      }
    }
    if (skip_) {
      taskbar_->DeleteTab(hwnd_);
    } else {
      taskbar_->AddTab(hwnd_);
    }
  }

  HWND hwnd_;
  bool skip_ = false;
  ComRef<ITaskbarList> taskbar_;
};

class Win32Shell final : public ShellApp, public SharedShellServices, public DesktopServices {
 public:
  Win32Shell(SingleInstanceGuard guard, PageHostFactory create_page)
      : guard_(std::move(guard)), create_page_(create_page), shared_(make_shared_objects()), bridge_(shared_, *this) {
    install_desktop_services(this);
  }

  Result<int> run();

  // ShellApp
  ShellWindow* main_window() override { return window_ ? &*window_ : nullptr; }
  SharedObjects& shared() override { return shared_; }
  DeepLinkService* deep_links() override { return &deep_links_; }
  void emit(std::string_view event, std::string_view payload_json) override {
    if (page_) page_->emit(event, payload_json);
  }
  Status create_tray(const std::vector<TrayMenuItem>& menu) override;
  void exit(int code) override {
    remove_tray_icon();
    exit_code_ = code;
    ::PostQuitMessage(code);
  }

  // ShellServices, window and dialogs (UI thread). Dialogs run from the
  // loop, outside the web view's handler that asked for them.
  void set_skip_taskbar(bool skip) override {
    if (window_) window_->set_skip_taskbar(skip);
  }
  void hide_window() override {
    if (window_) window_->hide();
  }
  void show_message(const MessageDialog& d, std::function<void()> done) override {
    post([this, d, done = std::move(done)] {
      message_box(dialog_owner(), d.message, d.title, d.kind);
      done();
    });
  }
  void ask(const AskDialog& d, std::function<void(bool)> done) override {
    post([this, d, done = std::move(done)] { done(ask_box(dialog_owner(), d)); });
  }

  // DesktopServices (command thread)
  ClipboardRead read_clipboard() override { return platform::read_clipboard_text(); }
  Status show_notification(const SubscriptionToast& toast) override { return show_windows_toast(toast); }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  Status build_window();
  void create_page();
  void page_ready(Result<std::unique_ptr<PageHost>> page);
  void page_failed(PageFailure failure, const std::string& reason);
  // The runtime's message, then the fatal error (exit code 101).
  void fail_for_good(const std::string& error);
  void update_page();
  // Queues a task for the UI thread; any thread.
  void post(std::function<void()> task);
  void run_tasks();
  HWND dialog_owner() const { return ::IsWindowVisible(hwnd_) ? hwnd_ : nullptr; }

  bool add_tray_icon();
  void remove_tray_icon();
  void on_tray(UINT mouse_message);
  void show_tray_menu();
  NOTIFYICONDATAW tray_data() const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = kTrayId;
    return nid;
  }

  SingleInstanceGuard guard_;
  PageHostFactory create_page_;
  SharedObjects shared_;
  Bridge bridge_;
  HWND hwnd_ = nullptr;
  std::optional<MainWindow> window_;
  std::unique_ptr<PageHost> page_;
  std::optional<bool> page_visible_;
  POINT min_track_size_{};
  HICON small_icon_ = nullptr;
  UINT taskbar_created_ = 0;
  std::vector<TrayMenuItem> tray_menu_;
  bool tray_added_ = false;
  std::optional<int> exit_code_;
  std::optional<std::string> fatal_error_;  // ends the run as a failure
  std::vector<std::chrono::steady_clock::time_point> page_failures_;  // within the last minute
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
};

LRESULT CALLBACK Win32Shell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Shell*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self != nullptr ? self->handle(msg, wp, lp) : ::DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Win32Shell::handle(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == taskbar_created_ && tray_added_) {
    // Explorer restarted: its notification area starts empty.
    add_tray_icon();
    return 0;
  }
  switch (msg) {
    case kRunTasks:
      run_tasks();
      return 0;
    case kTrayCallback:
      on_tray(LOWORD(lp));
      return 0;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = min_track_size_;
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: Windows suggests the place and
      // size that keep the window's look.
      min_track_size_ = window_size_for_dpi(HIWORD(wp));
      const RECT& suggested = *reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      // Any activation (start, restore, a click on the taskbar, Alt+Tab):
      // typing goes to the page without a click.
      if (page_) page_->focus();
      return 0;
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
      update_page();
      break;
    case WM_CLOSE:
      if (window_ && on_window_event(*this, *window_, WindowEvent::kCloseRequested)) return 0;
      ::DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      remove_tray_icon();
      ::PostQuitMessage(exit_code_.value_or(0));
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends: the same clean-up as the tray's quit, before
      // Windows ends the process.
      if (wp) quit_application(*this, 0);
      return 0;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

Status Win32Shell::build_window() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  small_icon_ = load_app_icon(SM_CXSMICON);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32Shell::window_proc;
  wc.hInstance = instance;
  wc.hIcon = load_app_icon(SM_CXICON);
  wc.hIconSm = small_icon_;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground =
      ::CreateSolidBrush(RGB(app::PAGE_BACKGROUND_RED, app::PAGE_BACKGROUND_GREEN, app::PAGE_BACKGROUND_BLUE));
  wc.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&wc)) return os_err("the window class cannot be registered");

  // Made hidden at the system's size, then fitted to its monitor's scale.
  if (::CreateWindowExW(0, kWindowClass, widen(app::MAIN_WINDOW_TITLE).c_str(), kWindowStyle, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this) == nullptr) {
    return os_err("the main window cannot be created");
  }
  min_track_size_ = window_size_for_dpi(::GetDpiForWindow(hwnd_));
  ::SetWindowPos(hwnd_, nullptr, 0, 0, min_track_size_.x, min_track_size_.y,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  window_.emplace(hwnd_);
  ::ShowWindow(hwnd_, SW_SHOWDEFAULT);
  return Ok();
}

void Win32Shell::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  // One wake-up per task; a lost one is made up by the next.
  ::PostMessageW(hwnd_, kRunTasks, 0, 0);
}

void Win32Shell::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void Win32Shell::create_page() {
  create_page_(
      hwnd_, bridge_, [this](std::function<void()> task) { post(std::move(task)); },
      [this](Result<std::unique_ptr<PageHost>> page) { page_ready(std::move(page)); },
      [this](PageFailure failure, const std::string& reason) {
        // Out of the web view's handler: a lost host is released here.
        post([this, failure, reason] { page_failed(failure, reason); });
      });
}

void Win32Shell::page_ready(Result<std::unique_ptr<PageHost>> page) {
  if (!page) return fail_for_good(page.error());
  page_ = std::move(*page);
  page_visible_.reset();
  update_page();
  if (::GetFocus() == hwnd_) page_->focus();
}

void Win32Shell::page_failed(PageFailure failure, const std::string& reason) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(page_failures_, [now](auto at) { return now - at >= kPageFailureWindow; });
  page_failures_.push_back(now);
  if (page_failures_.size() >= kPageFailuresForGood) {
    // The program ends: no engine and no system proxy may stay behind, as
    // after "Выход".
    cleanup_on_quit(shared_.app_state.get());
    return fail_for_good("the page failed " + std::to_string(page_failures_.size()) + " times within a minute: " +
                         reason);
  }
  if (failure == PageFailure::kLost) {
    page_.reset();
    create_page();
  }
}

void Win32Shell::fail_for_good(const std::string& error) {
  if (fatal_error_) return;
  fatal_error_ = error;
  // The process ends next: no icon may stay behind in the notification area.
  remove_tray_icon();
  // Standard error is nowhere to be seen: the user is told here.
  message_box(dialog_owner(),
              "Для работы " + std::string(app::PRODUCT_NAME) +
                  " нужна среда Microsoft Edge WebView2 Runtime. Установите её (Evergreen) и запустите " +
                  std::string(app::PRODUCT_NAME) + " снова:\n" + kWebView2Page + "\n\n" + error,
              app::PRODUCT_NAME, "error");
  ::PostQuitMessage(kFatalExitCode);
}

void Win32Shell::update_page() {
  if (!page_) return;
  const bool visible = ::IsWindowVisible(hwnd_) && !::IsIconic(hwnd_);
  if (visible) {
    RECT client;
    if (::GetClientRect(hwnd_, &client)) page_->resize(client);
  }
  // A hidden or minimized page stops painting.
  if (page_visible_ != visible) {
    page_visible_ = visible;
    page_->set_visible(visible);
  }
}

bool Win32Shell::add_tray_icon() {
  NOTIFYICONDATAW nid = tray_data();
  nid.uFlags = NIF_MESSAGE | NIF_ICON;
  nid.uCallbackMessage = kTrayCallback;
  nid.hIcon = small_icon_;
  return ::Shell_NotifyIconW(NIM_ADD, &nid);
}

void Win32Shell::remove_tray_icon() {
  if (!tray_added_) return;
  NOTIFYICONDATAW nid = tray_data();
  ::Shell_NotifyIconW(NIM_DELETE, &nid);
  tray_added_ = false;
}

Status Win32Shell::create_tray(const std::vector<TrayMenuItem>& menu) {
  if (small_icon_ == nullptr) return os_err("the tray icon cannot be loaded");
  tray_menu_ = menu;
  if (!add_tray_icon()) return Err("the tray icon cannot be added to the notification area");
  tray_added_ = true;
  return Ok();
}

void Win32Shell::on_tray(UINT mouse_message) {
  using Kind = TrayIconEvent::Kind;
  auto click = [this](MouseButton button, MouseButtonState state) {
    on_tray_icon_event(*this, {Kind::kClick, button, state});
  };
  switch (mouse_message) {
    case WM_LBUTTONDOWN: return click(MouseButton::kLeft, MouseButtonState::kDown);
    case WM_LBUTTONUP: return click(MouseButton::kLeft, MouseButtonState::kUp);
    case WM_MBUTTONDOWN: return click(MouseButton::kMiddle, MouseButtonState::kDown);
    case WM_MBUTTONUP: return click(MouseButton::kMiddle, MouseButtonState::kUp);
    case WM_RBUTTONDOWN: return click(MouseButton::kRight, MouseButtonState::kDown);
    case WM_RBUTTONUP:
      click(MouseButton::kRight, MouseButtonState::kUp);
      return show_tray_menu();  // the platform's default: the menu on a right click
    case WM_LBUTTONDBLCLK:
      return on_tray_icon_event(*this, {Kind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp});
    case WM_MOUSEMOVE:
      return on_tray_icon_event(*this, {Kind::kMove, MouseButton::kLeft, MouseButtonState::kUp});
  }
}

void Win32Shell::show_tray_menu() {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (std::size_t i = 0; i < tray_menu_.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING, i + 1, widen(tray_menu_[i].text).c_str());
  }
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes on a click elsewhere only when the window is in front.
  ::SetForegroundWindow(hwnd_);
  const UINT chosen =
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, hwnd_, nullptr);
  ::PostMessageW(hwnd_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen >= 1 && chosen <= tray_menu_.size()) on_tray_menu_event(*this, tray_menu_[chosen - 1].id);
}

Result<int> Win32Shell::run() {
  // WebView2 and the taskbar's COM objects live in this thread's apartment.
  if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    return Err("the main thread cannot use COM: " + platform::win32::hresult_text(hr));
  }
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // Answered at once: the launch is handled from the loop, never inside the
  // second process's SendMessage.
  guard_.on_launch([this](const SecondLaunch& launch) {
    post([this, launch] { on_second_instance(*this, launch.args, launch.working_dir); });
  });
  if (Status s = build_window(); !s) return s.err();
  create_page();
  if (fatal_error_) return Err(*fatal_error_);
  if (Status s = setup_tray(*this); !s) return s.err();

  MSG msg{};
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (fatal_error_) return Err(*fatal_error_);
  return exit_code_.value_or(static_cast<int>(msg.wParam));
}

}  // namespace

Result<int> run_win32_shell(SingleInstanceGuard guard, PageHostFactory create_page) {
  // Lives until the process ends: the exit skips destructors, as a command
  // may still be running on the bridge's thread.
  auto* shell = new Win32Shell(std::move(guard), create_page);
  return shell->run();
}

}  // namespace velmora::win32
