#include "native/shell/win32/single_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native/shell/app/launch_message.h"

namespace velmora::win32 {
namespace {

TEST(Win32SingleInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
  auto first = acquire_single_instance("ru.velmora.test.handover", {{"C:\\Velmora.exe"}, "C:\\"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard>(*first));
  std::vector<SecondLaunch> received;
  std::get<SingleInstanceGuard>(*first).on_launch([&](const SecondLaunch& l) { received.push_back(l); });

  // The same process stands in for the second one: the mutex is taken, the
  // window (on this thread) takes the message at once.
  const SecondLaunch sent{{"C:\\Program Files\\Velmora.exe", "VELMORA://import?url=a&b", "", "Пример ссылки"},
                          "C:\\Users\\Пользователь"};
  auto second = acquire_single_instance("ru.velmora.test.handover", sent);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*second));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], sent);
}

TEST(Win32SingleInstance, AnotherKeyIsAnotherInstance) {
  auto a = acquire_single_instance("ru.velmora.test.a", {{"a.exe"}, ""});
  auto b = acquire_single_instance("ru.velmora.test.b", {{"b.exe"}, ""});
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard>(*a));
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard>(*b));
}

// Any program on the desktop can send the window a WM_COPYDATA: what is not
// a whole launch is refused without reaching the handler, and the next
// real launch still arrives.
TEST(Win32SingleInstance, MalformedHandOversAreRefusedAndTheNextLaunchArrives) {
  auto first = acquire_single_instance("ru.velmora.test.malformed", {{"C:\\Velmora.exe"}, "C:\\"});
  ASSERT_TRUE(first) << first.error();
  std::vector<SecondLaunch> received;
  std::get<SingleInstanceGuard>(*first).on_launch([&](const SecondLaunch& l) { received.push_back(l); });
  HWND window = nullptr;
  for (HWND w = nullptr; (w = ::FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) != nullptr;) {
    wchar_t name[256] = {};
    ::GetClassNameW(w, name, 256);
    if (std::wstring_view(name).starts_with(L"ru.velmora.test.malformed.")) window = w;
  }
  ASSERT_NE(window, nullptr);

  constexpr ULONG_PTR kLaunch = 0x564C4D41;
  std::string good = encode_launch({{"C:\\Velmora.exe", "velmora://x"}, "C:\\"});
  std::string bad_utf8 = encode_launch({{"C:\\Velmora.exe", "velmora://\xff"}, "C:\\"});
  std::string cut_short = good.substr(0, good.size() - 1);
  std::string too_long = encode_launch({{std::string(kMaxLaunchMessage, 'a')}, "C:\\"});
  struct Row {
    const char* name;
    COPYDATASTRUCT data;
  };
  const Row rows[] = {
      {"not UTF-8", {kLaunch, static_cast<DWORD>(bad_utf8.size()), bad_utf8.data()}},
      {"cut short", {kLaunch, static_cast<DWORD>(cut_short.size()), cut_short.data()}},
      {"empty", {kLaunch, 0, nullptr}},
      {"over the limit", {kLaunch, static_cast<DWORD>(too_long.size()), too_long.data()}},
      {"another mark", {kLaunch + 1, static_cast<DWORD>(good.size()), good.data()}},
      {"a size without bytes", {kLaunch, 16, nullptr}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&row.data)), FALSE) << row.name;
  }
  EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, 0), FALSE);
  EXPECT_TRUE(received.empty());

  COPYDATASTRUCT real{kLaunch, static_cast<DWORD>(good.size()), good.data()};
  EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&real)), TRUE);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"C:\\Velmora.exe", "velmora://x"}));
}

}  // namespace
}  // namespace velmora::win32
