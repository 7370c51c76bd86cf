// Test-only: the Windows program with a stand-in page instead of WebView2
// (which Wine cannot run), so tests can play the first instance. The page
// is a text control that shows the arguments the program started with and
// every event sent to the page, one line each ("<event> <payload>"); the
// shell driver (shell_driver.cc) reads it back.
#include <windows.h>

#include <memory>
#include <string>

#include "native/platform/environment.h"
#include "native/platform/win32/wide.h"
#include "native/shell/win32/run.h"

namespace {

using velmora::platform::win32::widen;

class StandinPage final : public velmora::win32::PageHost {
 public:
  explicit StandinPage(HWND parent) {
    std::string text = "Velmora stand-in page\r\nargs:";
    const auto args = velmora::platform::command_line_args();
    for (std::size_t i = 1; i < args.size(); ++i) text += " " + args[i];
    text_ = widen(text);
    label_ = ::CreateWindowExW(0, L"STATIC", text_.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0, parent,
                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
  }
  void resize(const RECT& client) override {
    ::MoveWindow(label_, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
  }
  void set_visible(bool visible) override { ::ShowWindow(label_, visible ? SW_SHOW : SW_HIDE); }
  void emit(std::string_view event, std::string_view payload_json) override {
    text_ += L"\r\n" + widen(event) + L" " + widen(payload_json);
    ::SetWindowTextW(label_, text_.c_str());
  }

 private:
  HWND label_;
  std::wstring text_;
};

void create_standin_page(HWND window, velmora::Bridge&, velmora::win32::PostToUi,
                         velmora::win32::PageHostDone done) {
  done(std::unique_ptr<velmora::win32::PageHost>(std::make_unique<StandinPage>(window)));
}

}  // namespace

int main() { velmora::win32::run_program(&create_standin_page); }
