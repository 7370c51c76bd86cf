#include "native/shell/services/desktop_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "native/common/maker.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/shell/app/fake_shell.h"
#include "native/shell/bridge/dispatcher.h"
#include "tests/support/recording_opener.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora {
namespace {

using velmora::testing::FakeShell;
using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;
#ifndef _WIN32
using velmora::testing::RecordingOpener;
#endif

// The shell's clipboard and notification, as the commands get them.
class DesktopCommands : public ::testing::Test {
 protected:
  FakeShell shell_;
};

TEST(SubscriptionToast, LevelsAndTexts) {
  const std::pair<const char*, bool> rows[] = {
      {"warning", true}, {"expired", true}, {"Warning", false},
      {"normal", false}, {"", false},       {"expired ", false},
  };
  for (const auto& [level, long_duration] : rows) {
    SubscriptionToast toast = build_subscription_toast("", " b ", level);
    EXPECT_EQ(toast.long_duration, long_duration) << level;
    EXPECT_EQ(toast.title, "");
    EXPECT_EQ(toast.body, " b ");
    EXPECT_EQ(toast.hint, "Нажмите, чтобы открыть личный кабинет");
    EXPECT_EQ(toast.button_text, "Продлить подписку");
    EXPECT_EQ(toast.button_argument, "renew");
  }
}

TEST_F(DesktopCommands, NotificationShowsTheToastOrFailsWithItsText) {
  EXPECT_TRUE(show_subscription_notification(shell_, "Подписка", "Осталось 3 дня", "warning"));
  ASSERT_EQ(shell_.toasts.size(), 1u);
  EXPECT_EQ(shell_.toasts[0].title, "Подписка");
  EXPECT_TRUE(shell_.toasts[0].long_duration);
  shell_.notification_error = "no daemon";
  Status failed = show_subscription_notification(shell_, "t", "b", "normal");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Windows toast error: no daemon");
}

TEST_F(DesktopCommands, ClipboardTexts) {
  const std::string prefix = "Не удалось прочитать буфер обмена: ";
  const std::pair<ClipboardRead, std::string> rows[] = {
      {{.failure = ClipboardFailure::kEmpty},
       "The clipboard contents were not available in the requested format or the clipboard is "
       "empty."},
      {{.failure = ClipboardFailure::kOccupied},
       "The native clipboard is not accessible due to being held by another party."},
      {{.failure = ClipboardFailure::kConversion},
       "The image or the text that was about the be transferred to/from the clipboard could "
       "not be converted to the appropriate format."},
      {{.failure = ClipboardFailure::kUnsupported},
       "The selected clipboard is not supported with the current system configuration."},
      {{.failure = ClipboardFailure::kUnknown, .detail = "boom"},
       "Unknown error while interacting with the clipboard: boom"},
  };
  for (const auto& [read, text] : rows) {
    shell_.clipboard = read;
    Result<std::string> answer = read_clipboard_text(shell_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), prefix + text);
  }
  shell_.clipboard = {.text = "  https://sub.vel.test/x \n"};
  EXPECT_EQ(read_clipboard_text(shell_).value(), "  https://sub.vel.test/x \n");
}

TEST(DesktopCommandsWithoutHost, ClipboardAndToastFail) {
#ifndef _WIN32
  // The host's clipboard belongs to the GUI shell.
  EXPECT_EQ(read_clipboard_text(headless_desktop()).error(),
            "Не удалось прочитать буфер обмена: The selected clipboard is not supported with the "
            "current system configuration.");
#endif
  EXPECT_EQ(show_subscription_notification(headless_desktop(), "t", "b", "normal").error(),
            "Windows toast error: no notification service");
}

// These start real programs: the host's stand-ins record instead of opening.
#ifndef _WIN32
TEST(OpenExternalUrl, RefusesAllButWebAddresses) {
  RecordingOpener opener;
  for (const char* url : {"", "panel.velmora.example", "/etc/passwd", "file:///etc/passwd",
                          "mailto:a@b.example", "ftp://a.example/", "javascript:alert(1)",
                          "velmora://import", "http://", "https://[::1"}) {
    Status s = open_external_url(url);
    ASSERT_FALSE(s) << url;
    EXPECT_THAT(s.error(), ::testing::StartsWith("Не удалось открыть ссылку: ")) << url;
  }
  EXPECT_EQ(opener.wait_for(0), "");
}

TEST(OpenExternalUrl, HandsTheAddressOverAsOneArgument) {
  RecordingOpener opener;
  EXPECT_TRUE(open_external_url("https://a.example/x?a=1&b=2|3^4"));
  // Openers are not waited for: let the first one record before the second starts.
  EXPECT_EQ(opener.wait_for(1), "https://a.example/x?a=1&b=2|3^4\n");
  EXPECT_TRUE(open_external_url("HTTP://A.example/"));
  EXPECT_EQ(opener.wait_for(2), "https://a.example/x?a=1&b=2|3^4\nhttp://a.example/\n");
}

TEST(OpenExternalUrl, MissingOpenerFails) {
  ScopedTempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  Status s = open_external_url("https://a.example/");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error(), ::testing::StartsWith("Не удалось открыть ссылку: No such file"));
}

TEST(ToastActivation, OpensTheCabinetThroughCmdForBodyAndButton) {
  RecordingOpener opener;
  ::testing::internal::CaptureStdout();
  on_toast_activated(std::string("renew"));
  on_toast_activated(std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Velmora notification activated. Action: \"renew\"\n"
            "Velmora notification activated. Action: (none)\n");
  const std::string url(maker::PERSONAL_CABINET_URL);
  EXPECT_EQ(opener.wait_for(2), url + "\n" + url + "\n");
}

#else
TEST(OpenExternalUrl, HostOnly) {
  GTEST_SKIP() << "these start real programs; only the host has a stand-in opener that records them";
}
#endif  // _WIN32

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

#ifndef _WIN32
TEST(DesktopCommandsInTheDispatcher, ArgumentsAreReadFirst) {
  RecordingOpener opener;
  SharedObjects shared = make_shared_objects();
  const std::pair<const char*, std::string> rows[] = {
      {R"({"url": 5})",
       "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a "
       "string"},
      {R"({})",
       "invalid args `url` for command `open_external_url`: command open_external_url missing "
       "required key url"},
  };
  for (const auto& [args, error] : rows) {
    auto answer = dispatch_command("open_external_url", Json::parse(args), shared);
    ASSERT_TRUE(answer && !*answer) << args;
    EXPECT_EQ(answer->error(), error);
  }
  auto opened = dispatch_command("open_external_url", Json{{"url", "https://a.example/"}}, shared);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ(**opened, "null");
  EXPECT_EQ(opener.wait_for(1), "https://a.example/\n");
}

#else
TEST(DesktopCommandsInTheDispatcher, ArgumentsAreReadFirst) {
  GTEST_SKIP() << "it opens a page; only the host has a stand-in opener that records it";
}
#endif  // _WIN32

// The commands reach the desktop the shared objects were made with; without
// one, the headless desktop's.
TEST(DesktopCommandsInTheDispatcher, TheShellsDesktopIsTheOneReached) {
  FakeShell shell;
  shell.clipboard = {.text = "https://sub.vel.test/x"};
  SharedObjects shared = make_shared_objects(shell);
  EXPECT_EQ(dispatch_command("read_clipboard_text", Json::object(), shared)->value(),
            R"("https://sub.vel.test/x")");
  const Json toast = {{"title", "t"}, {"body", "b"}, {"level", "expired"}};
  EXPECT_EQ(dispatch_command("show_subscription_notification", toast, shared)->value(), "null");
  ASSERT_EQ(shell.toasts.size(), 1u);
  EXPECT_TRUE(shell.toasts[0].long_duration);

  SharedObjects headless = make_shared_objects();
  EXPECT_EQ(dispatch_command("show_subscription_notification", toast, headless)->error(),
            "Windows toast error: no notification service");
  headless.desktop = nullptr;
  EXPECT_EQ(dispatch_command("read_clipboard_text", Json::object(), headless)->error(),
            "state `DesktopServices` is not managed for command `read_clipboard_text`");
}

}  // namespace
}  // namespace velmora
