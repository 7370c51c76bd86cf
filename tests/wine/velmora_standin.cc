// Test-only: the Windows program with a stand-in page instead of WebView2
// (which Wine cannot run), so tests can play the first instance. The page
// is a text control that shows the arguments the program started with and
// every event sent to the page, one line each ("<event> <payload>"), and
// "focus" each time the window gives the page the keyboard, "reload" when
// its renderer is made to fail, the window's icon sizes when asked; the
// shell driver (shell_driver.cc) reads it back. Started with
// `--call JSON`, the page makes that bridge call once it is up and shows
// the answer as "answer <value>" (or "error <text>").
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "native/platform/environment.h"
#include "native/platform/win32.h"
#include "native/shell/win32/run.h"
#include "tests/support/icon_width.h"

namespace {

using velmora::platform::win32::widen;

// A message-only window of this class stands for the page's processes:
// the shell driver posts it kFailMessage with 0 (the renderer ended), 1
// (the browser ended) or 2 (the browser ended, and no page can be made
// again: the runtime broke). It also plays Windows moving the window to a
// monitor of another scale: kDpiMessage with the new dpi and the suggested
// size (width and height in lParam's low and high words), sent on to the
// main window as WM_DPICHANGED with a rectangle at its place (a message
// with a pointer cannot come from another process). kIconsMessage adds the
// line "icons S B", the widths of the main window's small and big icons
// (under Wine another process cannot read them).
constexpr wchar_t kFailClass[] = L"VelmoraStandinPage";
constexpr UINT kFailMessage = WM_APP + 10;
constexpr UINT kDpiMessage = WM_APP + 11;
constexpr UINT kIconsMessage = WM_APP + 12;
// Set once the runtime broke: no page is made any more.
bool g_runtime_broken = false;

class StandinPage final : public velmora::win32::PageView {
 public:
  StandinPage(HWND parent, velmora::win32::PageFailed failed) : failed_(std::move(failed)) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &StandinPage::fail_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kFailClass;
    ::RegisterClassW(&wc);  // once per process; later pages find it there
    fail_window_ = ::CreateWindowExW(0, kFailClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ::SetWindowLongPtrW(fail_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::string text = "Velmora stand-in page\r\nargs:";
    const auto args = velmora::platform::command_line_args();
    for (std::size_t i = 1; i < args.size(); ++i) text += " " + args[i];
    text_ = widen(text);
    label_ = ::CreateWindowExW(0, L"STATIC", text_.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0, parent,
                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  StandinPage(const StandinPage&) = delete;
  StandinPage& operator=(const StandinPage&) = delete;
  ~StandinPage() override {
    ::DestroyWindow(fail_window_);
    ::DestroyWindow(label_);
  }
  void resize(const RECT& client) override {
    ::MoveWindow(label_, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
  }
  void set_visible(bool visible) override { ::ShowWindow(label_, visible ? SW_SHOW : SW_HIDE); }
  void focus() override { add_line("focus"); }
  void emit(std::string_view event, std::string_view payload_json) override {
    add_line(std::string(event) + " " + std::string(payload_json));
  }
  void add_line(const std::string& line) {
    text_ += L"\r\n" + widen(line);
    ::SetWindowTextW(label_, text_.c_str());
  }

 private:
  static LRESULT CALLBACK fail_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* page = reinterpret_cast<StandinPage*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == kDpiMessage && page != nullptr) {
      HWND main = ::GetAncestor(page->label_, GA_ROOT);
      RECT at{};
      ::GetWindowRect(main, &at);
      RECT suggested{at.left, at.top, at.left + LOWORD(lp), at.top + HIWORD(lp)};
      const auto dpi = static_cast<WORD>(wp);
      ::SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
      return 0;
    }
    if (msg == kIconsMessage && page != nullptr) {
      HWND main = ::GetAncestor(page->label_, GA_ROOT);
      auto width = [main](WPARAM kind) {
        return velmora::testing::icon_width(reinterpret_cast<HICON>(::SendMessageW(main, WM_GETICON, kind, 0)));
      };
      page->add_line("icons " + std::to_string(width(ICON_SMALL)) + " " + std::to_string(width(ICON_BIG)));
      return 0;
    }
    if (msg != kFailMessage || page == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
    if (wp == 0) {
      page->add_line("reload");
      page->failed_(velmora::win32::PageFailure::kReloaded, "the stand-in page's renderer ended");
    } else {
      g_runtime_broken = wp == 2;
      page->failed_(velmora::win32::PageFailure::kLost, "the stand-in page's browser ended");
    }
    return 0;
  }

  velmora::win32::PageFailed failed_;
  HWND fail_window_ = nullptr;
  HWND label_;
  std::wstring text_;
};

void create_standin_page(HWND window, velmora::Bridge& bridge, velmora::PostToUi post,
                         velmora::win32::PageViewDone done, velmora::win32::PageFailed failed) {
  if (g_runtime_broken) return done(velmora::Err("the stand-in page cannot be made"));
  auto page = std::make_unique<StandinPage>(window, std::move(failed));
  StandinPage* shown = page.get();
  done(std::unique_ptr<velmora::win32::PageView>(std::move(page)));
  const auto args = velmora::platform::command_line_args();
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] != "--call") continue;
    bridge.handle(args[i + 1], [shown, post](std::optional<std::int64_t>, velmora::CommandAnswer answer) {
      post([shown, line = answer ? "answer " + *answer : "error " + answer.error()] { shown->add_line(line); });
    });
  }
}

}  // namespace

int main() { velmora::win32::run_program(&create_standin_page); }
