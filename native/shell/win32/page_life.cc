#include "native/shell/win32/page_life.h"

#include <utility>

#include "native/shell/app/startup.h"
#include "native/shell/services/app_config.h"
#include "native/shell/win32/dialogs.h"

namespace velmora::win32 {
namespace {

// A page that fails this often is given up: the runtime is broken.
constexpr std::size_t kPageFailuresForGood = 3;
constexpr auto kPageFailureWindow = std::chrono::minutes(1);
constexpr char kWebView2Page[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

}  // namespace

PageLife::PageLife(PageViewFactory create, ShellApp& app, PostToUi post, std::function<void()> ending)
    : create_(create), app_(app), post_(std::move(post)), ending_(std::move(ending)) {}

void PageLife::create(HWND window) {
  window_ = window;
  create_(
      window_, app_.bridge(), post_, [this](Result<std::unique_ptr<PageView>> page) { ready(std::move(page)); },
      [this](PageFailure failure, const std::string& reason) {
        // Out of the web view's handler: a lost host is released here.
        post_([this, failure, reason] { failed(failure, reason); });
      });
}

void PageLife::ready(Result<std::unique_ptr<PageView>> page) {
  if (!page) return give_up(page.error());
  page_ = std::move(*page);
  page_was_up_ = true;
  page_visible_.reset();
  update();
  if (::GetFocus() == window_) page_->focus();
}

void PageLife::failed(PageFailure failure, const std::string& reason) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(failures_, [now](auto at) { return now - at >= kPageFailureWindow; });
  failures_.push_back(now);
  if (failures_.size() >= kPageFailuresForGood) {
    return give_up("the page failed " + std::to_string(failures_.size()) + " times within a minute: " + reason);
  }
  if (failure == PageFailure::kLost) {
    page_.reset();
    create(window_);
  }
}

void PageLife::give_up(const std::string& error) {
  if (!app_.fail(error)) return;
  // The process ends: no engine and no system proxy may stay behind, as
  // after "Выход".
  if (page_was_up_) cleanup_on_quit(app_.shared().app_state.get());
  // Nothing may stay behind on screen either.
  ending_();
  // Standard error is nowhere to be seen: the user is told here. Installing
  // the runtime helps only where there is none.
  const std::string text =
      error.starts_with(kNoWebView2Runtime)
          ? "Для работы " + std::string(app::PRODUCT_NAME) +
                " нужна среда Microsoft Edge WebView2 Runtime. Установите её (Evergreen) и запустите " +
                std::string(app::PRODUCT_NAME) + " снова:\n" + kWebView2Page + "\n\n" + error
          : run_failed_text(error);
  message_box(::IsWindowVisible(window_) ? window_ : nullptr, text, app::PRODUCT_NAME, "error");
  ::PostQuitMessage(kFatalExitCode);
}

void PageLife::update() {
  if (!page_) return;
  const bool visible = ::IsWindowVisible(window_) && !::IsIconic(window_);
  if (visible) {
    RECT client;
    if (::GetClientRect(window_, &client)) page_->resize(client);
  }
  // A hidden or minimized page stops painting.
  if (page_visible_ != visible) {
    page_visible_ = visible;
    page_->set_visible(visible);
  }
}

void PageLife::focus() {
  if (page_) page_->focus();
}

void PageLife::emit(std::string_view event, std::string_view payload_json) {
  if (page_) page_->emit(event, payload_json);
}

}  // namespace velmora::win32
