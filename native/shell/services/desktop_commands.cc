#include "native/shell/services/desktop_commands.h"

#include <cstdio>

#include "native/common/maker.h"
#include "native/common/url.h"
#include "native/platform/open_url.h"
#include "native/platform/process.h"

namespace velmora {
namespace {

constexpr std::string_view kOpenFailed = "Не удалось открыть ссылку: ";

// No notification service: the toast fails with its text.
class HeadlessDesktop final : public DesktopServices {
 public:
  ClipboardRead read_clipboard() override { return platform::read_clipboard_text(); }
  Status show_notification(const SubscriptionToast&) override { return Err("no notification service"); }
};

}  // namespace

DesktopServices& headless_desktop() {
  static HeadlessDesktop desktop;
  return desktop;
}

SubscriptionToast build_subscription_toast(const std::string& title, const std::string& body,
                                           const std::string& level) {
  return SubscriptionToast{
      .title = title,
      .body = body,
      .hint = std::string(TOAST_HINT_TEXT),
      .long_duration = level == "warning" || level == "expired",
      .button_text = std::string(RENEW_BUTTON_TEXT),
      .button_argument = std::string(RENEW_ACTION),
  };
}

Status show_subscription_notification(DesktopServices& desktop, const std::string& title,
                                      const std::string& body, const std::string& level) {
  if (Status s = desktop.show_notification(build_subscription_toast(title, body, level)); !s) {
    return Err("Windows toast error: " + s.error());
  }
  return Ok();
}

void on_toast_activated(const std::optional<std::string>& argument) {
  const std::string line = "Velmora notification activated. Action: " +
                           (argument ? "\"" + *argument + "\"" : std::string("(none)")) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  static_cast<void>(platform::start_hidden(
      platform::SystemProgram::kCmd,
      {"/C", "start", "", std::string(maker::PERSONAL_CABINET_URL)}));
}

Status open_external_url(const std::string& url) {
  Result<Url> parsed = parse_url(url);
  if (!parsed) return Err(std::string(kOpenFailed) + parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Err(std::string(kOpenFailed) + "разрешены только адреса http и https");
  }
  // The parser's form: no blanks or control characters left for the handler.
  if (Status s = platform::open_url(parsed->href()); !s) {
    return Err(std::string(kOpenFailed) + s.error());
  }
  return Ok();
}

std::string clipboard_failure_text(const ClipboardRead& read) {
  switch (read.failure) {
    case ClipboardFailure::kEmpty:
      return "The clipboard contents were not available in the requested format or the "
             "clipboard is empty.";
    case ClipboardFailure::kOccupied:
      return "The native clipboard is not accessible due to being held by another party.";
    case ClipboardFailure::kConversion:
      return "The image or the text that was about the be transferred to/from the clipboard "
             "could not be converted to the appropriate format.";
    case ClipboardFailure::kUnsupported:
      return "The selected clipboard is not supported with the current system configuration.";
    case ClipboardFailure::kUnknown:
      break;
  }
  return "Unknown error while interacting with the clipboard: " + read.detail;
}

Result<std::string> read_clipboard_text(DesktopServices& desktop) {
  ClipboardRead read = desktop.read_clipboard();
  if (read.text) return std::move(*read.text);
  return Err("Не удалось прочитать буфер обмена: " + clipboard_failure_text(read));
}

}  // namespace velmora
