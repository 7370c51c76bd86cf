#include "native/shell/win32/single_instance.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::win32 {
namespace {

using namespace std::string_literals;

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

TEST(Win32SingleInstance, LaunchMessagesReadBack) {
  const SecondLaunch launches[] = {
      {{}, ""},
      {{"C:\\Velmora.exe"}, "C:\\"},
      {{"C:\\Velmora.exe", "", "velmora://x y", "--flag"}, "D:\\папка"},
  };
  for (const SecondLaunch& launch : launches) {
    EXPECT_EQ(decode_launch(encode_launch(launch)), launch) << encode_launch(launch);
  }
}

TEST(Win32SingleInstance, BrokenLaunchMessagesAreRefused) {
  const std::string broken[] = {"", "C:\\", "C:\\\0a.exe"s};
  for (const std::string& message : broken) EXPECT_EQ(decode_launch(message), std::nullopt) << message;
}

}  // namespace
}  // namespace velmora::win32
