#include "native/shell/win32/webview2_host.h"

#include <gtest/gtest.h>

#include <optional>

#include "native/platform/environment.h"
#include "native/shell/win32/webview2_fakes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_temp_dir.h"

namespace velmora::win32 {
namespace {

using namespace velmora::win32::testing;
using velmora::testing::ScopedEnv;
using velmora::testing::ScopedTempDir;

// What the stand-in for the loader's entry point was asked, and answers.
struct LoaderCall {
  std::wstring user_data;
  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler;
  HRESULT answer = S_OK;
};
LoaderCall g_loader;

HRESULT STDAPICALLTYPE fake_create(LPCWSTR, LPCWSTR user_data, ICoreWebView2EnvironmentOptions*,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  g_loader.user_data = user_data;
  if (FAILED(g_loader.answer)) return g_loader.answer;
  g_loader.handler = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  return S_OK;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { g_loader = LoaderCall(); }
  void TearDown() override { g_loader = LoaderCall(); }

  PageViewDone record() {
    return [this](Result<std::unique_ptr<PageView>> r) {
      ++outcomes_;
      outcome_.emplace(std::move(r));
    };
  }
  void start() {
    start_webview2(&fake_create, L"C:\\data\\WebView2", window_, bridge_, [](std::function<void()>) {},
                   record(), [](PageFailure, const std::string&) {});
  }

  HWND window_ = reinterpret_cast<HWND>(0x1234);
  velmora::testing::FakeShell shell_;
  ShellApp app_{shell_};
  Bridge& bridge_ = app_.bridge();
  FakeEnvironment env_;
  int outcomes_ = 0;
  std::optional<Result<std::unique_ptr<PageView>>> outcome_;
};

TEST_F(HostTest, EnvironmentControllerAndPageInTurn) {
  start();
  EXPECT_EQ(g_loader.user_data, L"C:\\data\\WebView2");
  ASSERT_TRUE(g_loader.handler);
  ASSERT_EQ(g_loader.handler->Invoke(S_OK, &env_), S_OK);
  EXPECT_EQ(env_.controller_parent, window_);
  ASSERT_TRUE(env_.controller_created);
  ASSERT_EQ(env_.controller_created->Invoke(S_OK, &env_.controller), S_OK);
  EXPECT_FALSE(outcome_);  // the bridge's script is not in place yet
  ASSERT_EQ(env_.controller.view.script_added->Invoke(S_OK, L"id"), S_OK);
  ASSERT_TRUE(outcome_);
  ASSERT_TRUE(*outcome_) << outcome_->error();
  EXPECT_EQ(outcomes_, 1);
  EXPECT_EQ(env_.controller.view.navigations.size(), 1u);
}

TEST_F(HostTest, EachFailingStepEndsStartUpOnceWithItsText) {
  struct Row {
    HRESULT sync;
    HRESULT environment;
    HRESULT controller;
    const char* text;
  };
  const Row rows[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, S_OK,
       "the Microsoft Edge WebView2 Runtime is not installed: "},
      {E_ACCESSDENIED, S_OK, S_OK, "the WebView2 environment cannot be created: "},
      {S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK,
       "the Microsoft Edge WebView2 Runtime is not installed: "},
      {S_OK, E_FAIL, S_OK, "the WebView2 environment cannot be created: "},
      {S_OK, S_OK, E_ABORT, "the WebView2 view cannot be created: "},
      // The runtime went between the two steps.
      {S_OK, S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "the Microsoft Edge WebView2 Runtime is not installed: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    SetUp();
    outcome_.reset();
    outcomes_ = 0;
    g_loader.answer = row.sync;
    start();
    if (g_loader.handler) {
      ASSERT_EQ(g_loader.handler->Invoke(row.environment, SUCCEEDED(row.environment) ? &env_ : nullptr), S_OK);
    }
    if (env_.controller_created && !outcome_) {
      ASSERT_EQ(env_.controller_created->Invoke(row.controller, nullptr), S_OK);
    }
    ASSERT_TRUE(outcome_);
    ASSERT_FALSE(*outcome_);
    EXPECT_EQ(outcome_->error().rfind(row.text, 0), 0u) << outcome_->error();
    EXPECT_EQ(outcomes_, 1);
    env_.controller_created = {};
  }
}

TEST(WebView2Loader, IsTakenFromTheGivenFolderOnly) {
  ScopedTempDir empty;
  Result<CreateEnvironmentFn> missing = load_webview2_loader(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("WebView2Loader.dll cannot be loaded: "), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("(os error 126)"), std::string::npos) << missing.error();

  Result<std::filesystem::path> exe = platform::current_exe();
  ASSERT_TRUE(exe) << exe.error();
  Result<CreateEnvironmentFn> beside = load_webview2_loader(exe->parent_path());
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_NE(*beside, nullptr);
}

// An install folder deeper than MAX_PATH characters, as a user may choose.
TEST(WebView2Loader, IsTakenFromAFolderDeeperThanMaxPath) {
  ScopedTempDir root;
  std::filesystem::path deep = root.path();
  while (deep.native().size() <= MAX_PATH + 20) deep /= std::wstring(60, L'd');
  std::error_code error;
  std::filesystem::create_directories(deep, error);
  ASSERT_FALSE(error) << error.message();
  Result<std::filesystem::path> exe = platform::current_exe();
  ASSERT_TRUE(exe) << exe.error();
  std::filesystem::copy_file(exe->parent_path() / kLoaderFileName, deep / kLoaderFileName, error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_GT((deep / kLoaderFileName).native().size(), static_cast<std::size_t>(MAX_PATH));

  Result<CreateEnvironmentFn> loaded = load_webview2_loader(deep);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_NE(*loaded, nullptr);
  HMODULE module = nullptr;
  ASSERT_TRUE(::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(*loaded), &module));
  std::wstring file(32768, L'\0');
  file.resize(::GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size())));
  EXPECT_NE(file.find(std::wstring(60, L'd') + L"\\" + kLoaderFileName), std::wstring::npos)
      << "loaded from the deep folder, not the one beside the tests";
}

// Wine has no WebView2 Runtime: the real loader says so, and start-up ends
// with the text the fatal message is made of.
TEST(WebView2Host, WithoutARuntimeCreationFailsWithAClearText) {
  ScopedTempDir data;
  ScopedEnv local("LOCALAPPDATA", data.path().string());
  velmora::testing::FakeShell shell;
  ShellApp app(shell);
  Bridge& bridge = app.bridge();
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 620, 750, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
  std::optional<Result<std::unique_ptr<PageView>>> outcome;
  create_webview2_host(window, bridge, [](std::function<void()>) {},
                       [&](Result<std::unique_ptr<PageView>> r) { outcome.emplace(std::move(r)); },
                       [](PageFailure, const std::string&) {});
  if (window != nullptr) ::DestroyWindow(window);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().rfind("the Microsoft Edge WebView2 Runtime is not installed: ", 0), 0u)
      << outcome->error();
  EXPECT_NE(outcome->error().find("(os error 2)"), std::string::npos) << outcome->error();
}

}  // namespace
}  // namespace velmora::win32
