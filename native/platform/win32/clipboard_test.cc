// The clipboard's Unicode text against the real Windows clipboard (Wine's
// under CI): text as it was put there, and a clipboard without text.
#include "native/platform/clipboard.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "native/platform/win32/wide.h"

namespace velmora::platform {
namespace {

// Replaces the clipboard's contents: `text` as CF_UNICODETEXT, or other data only.
void put_on_clipboard(const std::optional<std::string>& text) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ASSERT_TRUE(::EmptyClipboard());
  if (text) {
    const std::wstring wide = win32::widen(*text);
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    ASSERT_NE(block, nullptr);
    std::memcpy(::GlobalLock(block), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    ::GlobalUnlock(block);
    EXPECT_NE(::SetClipboardData(CF_UNICODETEXT, block), nullptr);
  } else {
    const UINT format = ::RegisterClipboardFormatW(L"Velmora test data");
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, 4);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(::SetClipboardData(format, block), nullptr);
  }
  ::CloseClipboard();
}

TEST(ClipboardWindows, TextComesBackUnchanged) {
  for (const std::string text : {"  https://sub.velmora.example/x \r\n", "Подписка\tтекст", ""}) {
    put_on_clipboard(text);
    ClipboardRead read = read_clipboard_text();
    ASSERT_TRUE(read.text.has_value()) << text;
    EXPECT_EQ(*read.text, text);
  }
}

TEST(ClipboardWindows, NoTextIsEmpty) {
  put_on_clipboard(std::nullopt);
  ClipboardRead read = read_clipboard_text();
  EXPECT_FALSE(read.text.has_value());
  EXPECT_EQ(read.failure, ClipboardFailure::kEmpty);
}

}  // namespace
}  // namespace velmora::platform
