#include "native/shell/app/launch_message.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

using namespace std::string_literals;

// A number of the message, for messages made by hand.
std::string number(std::uint32_t n) {
  return {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
          static_cast<char>(n >> 24)};
}

std::string text(const std::string& t) { return number(static_cast<std::uint32_t>(t.size())) + t; }

TEST(LaunchMessage, LaunchesReadBack) {
  struct Row {
    SecondLaunch launch;
    LaunchTexts texts;
  };
  const Row rows[] = {
      {{{}, ""}, LaunchTexts::kUtf8},
      {{{"C:\\Velmora.exe"}, "C:\\"}, LaunchTexts::kUtf8},
      {{{"C:\\Velmora.exe", "", "velmora://x y", "--flag"}, "D:\\папка"}, LaunchTexts::kUtf8},
      {{{"/bin/velmora", "VELMORA://import?url=a&b", "", "x\0y"s, "\xff\xfe not UTF-8"}, "/home/user"},
       LaunchTexts::kBytes},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_launch(encode_launch(row.launch), row.texts), row.launch) << encode_launch(row.launch);
  }
}

TEST(LaunchMessage, AMessageAtTheLimitIsTaken) {
  const SecondLaunch launch{{std::string(kMaxLaunchMessage - 12, 'a')}, ""};
  const std::string message = encode_launch(launch);
  ASSERT_EQ(message.size(), kMaxLaunchMessage);
  EXPECT_TRUE(decode_launch(message, LaunchTexts::kUtf8) == launch);
}

TEST(LaunchMessage, TheFormIsFixed) {
  EXPECT_EQ(encode_launch({{"a.exe", ""}, "C:\\"}),
            "\x02\0\0\0"s "\x03\0\0\0C:\\"s "\x05\0\0\0a.exe"s "\0\0\0\0"s);
}

TEST(LaunchMessage, BrokenMessagesAreRefused) {
  const std::string good = encode_launch({{"C:\\Velmora.exe", "velmora://x"}, "C:\\"});
  const std::string broken[] = {
      "",
      "C:\\",
      number(0),                                             // no working folder
      number(0) + number(4) + "C:\\",                        // the working folder cut short
      number(1) + text("C:\\"),                              // an argument announced, none there
      number(2) + text("C:\\") + number(9) + "a.",           // the second text cut short
      good.substr(0, good.size() - 1),                       // the last byte missing
      good + '\0',                                           // a byte after the last text
      number(0xffffffff) + text("C:\\"),                     // more arguments than could fit
      number(1) + text("C:\\") + text(std::string(kMaxLaunchMessage, 'a')),  // over the limit
  };
  for (const std::string& message : broken) {
    for (LaunchTexts texts : {LaunchTexts::kBytes, LaunchTexts::kUtf8}) {
      EXPECT_EQ(decode_launch(message, texts), std::nullopt) << message;
    }
  }
}

// A Windows program's texts come from UTF-16: anything else is forged.
TEST(LaunchMessage, TextsThatAreNotUtf8AreRefusedWhereTextsAreUtf8) {
  const std::string not_utf8[] = {
      "velmora://\xff",
      "velmora://\xc0\xaf",      // overlong "/"
      "velmora://\xed\xa0\x80",  // a surrogate
  };
  for (const std::string& arg : not_utf8) {
    const std::string message = encode_launch({{"a.exe", arg}, "C:\\"});
    EXPECT_EQ(decode_launch(message, LaunchTexts::kUtf8), std::nullopt) << arg;
    EXPECT_TRUE(decode_launch(message, LaunchTexts::kBytes)) << arg;
  }
  // cut short in the working folder
  const std::string message = encode_launch({{"a.exe"}, "C:\\\xe2\x82"});
  EXPECT_EQ(decode_launch(message, LaunchTexts::kUtf8), std::nullopt);
  EXPECT_TRUE(decode_launch(message, LaunchTexts::kBytes));
}

}  // namespace
}  // namespace velmora
