#include "native/shell/win32/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/icon_width.h"

namespace velmora::win32 {
namespace {

using velmora::testing::icon_width;

std::string text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

TEST(WindowFit, AWindowTooLargeOrSpillingIsCutAndMovedIntoTheWorkArea) {
  struct Row {
    const char* name;
    RECT wanted;
    RECT work_area;
    RECT fitted;
  };
  const Row rows[] = {
      {"fits where it is", {26, 26, 654, 803}, {0, 0, 1920, 1040}, {26, 26, 654, 803}},
      {"taller than 1366x768's work area", {26, 26, 654, 803}, {0, 0, 1366, 728}, {26, 0, 654, 728}},
      {"150 % on 1920x1080", {26, 26, 966, 1189}, {0, 0, 1920, 1032}, {26, 0, 966, 1032}},
      {"its bottom under the taskbar, short enough", {100, 500, 728, 1277}, {0, 0, 1920, 1040},
       {100, 263, 728, 1040}},
      {"wider and taller than a small screen", {50, 50, 990, 1213}, {0, 0, 800, 560}, {0, 0, 800, 560}},
      {"taskbar on top", {0, 0, 628, 777}, {0, 40, 1366, 768}, {0, 40, 628, 768}},
      {"taskbar on the left, spilling right", {1000, 0, 1628, 700}, {60, 0, 1366, 768}, {738, 0, 1366, 700}},
      {"a monitor left of the main one", {-1200, 100, -572, 877}, {-1366, 0, 0, 728}, {-1200, 0, -572, 728}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(text(fit_into(row.wanted, row.work_area)), text(row.fitted)) << row.name;
  }
}

TEST(WindowFit, TheMinimumIsThePageUnlessTheWorkAreaIsSmaller) {
  for (UINT dpi : {96u, 120u, 144u, 192u}) {
    SCOPED_TRACE(dpi);
    const POINT page = window_size_for_dpi(dpi);
    // The client area is the page's 620x750 logical pixels; the frame adds.
    EXPECT_GE(page.x, ::MulDiv(620, static_cast<int>(dpi), 96));
    EXPECT_GE(page.y, ::MulDiv(750, static_cast<int>(dpi), 96));
    const POINT roomy = min_window_size(dpi, {0, 0, 4000, 3000});
    EXPECT_EQ(roomy.x, page.x);
    EXPECT_EQ(roomy.y, page.y);
    const POINT low = min_window_size(dpi, {0, 0, 1366, 728});
    EXPECT_EQ(low.x, std::min<LONG>(page.x, 1366));
    EXPECT_EQ(low.y, std::min<LONG>(page.y, 728));
    const POINT small = min_window_size(dpi, {-800, 40, 0, 600});
    EXPECT_EQ(small.x, std::min<LONG>(page.x, 800));
    EXPECT_EQ(small.y, 560);
  }
}

// The frames of the icon group the program carries (icons/icon.ico), in
// pixels (0 in the directory stands for 256).
std::set<int> icon_frames() {
  const HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC group = ::FindResourceW(self, MAKEINTRESOURCEW(kAppIconResource), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  if (group == nullptr) return {};
  const auto* bytes = static_cast<const unsigned char*>(::LockResource(::LoadResource(self, group)));
  // GRPICONDIR: reserved, type, count (2 bytes each); then 14-byte entries
  // whose first byte is the width.
  std::uint16_t count = 0;
  std::memcpy(&count, bytes + 4, sizeof count);
  std::set<int> frames;
  for (std::uint16_t i = 0; i < count; ++i) {
    const int width = bytes[6 + 14 * i];
    frames.insert(width == 0 ? 256 : width);
  }
  return frames;
}

// The small (title bar, notification area) and big (Alt+Tab) icon at the
// usual scales: each is drawn from a frame of its own size, never stretched
// up from a smaller one; 80 px comes from 128 scaled down.
TEST(AppIcon, EachScaleLoadsAFrameOfItsSize) {
  struct Row {
    UINT dpi;
    int small;
    int big;
    bool big_has_frame;
  };
  const Row rows[] = {
      {96, 16, 32, true}, {120, 20, 40, true}, {144, 24, 48, true}, {192, 32, 64, true}, {240, 40, 80, false},
  };
  const std::set<int> frames = icon_frames();
  ASSERT_FALSE(frames.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dpi);
    EXPECT_EQ(::GetSystemMetricsForDpi(SM_CXSMICON, row.dpi), row.small);
    EXPECT_EQ(::GetSystemMetricsForDpi(SM_CXICON, row.dpi), row.big);
    EXPECT_TRUE(frames.contains(row.small)) << row.small;
    EXPECT_EQ(frames.contains(row.big), row.big_has_frame) << row.big;
    UniqueIcon small = load_app_icon(SM_CXSMICON, row.dpi);
    UniqueIcon big = load_app_icon(SM_CXICON, row.dpi);
    ASSERT_TRUE(small);
    ASSERT_TRUE(big);
    EXPECT_EQ(icon_width(small.get()), row.small);
    EXPECT_EQ(icon_width(big.get()), row.big);
  }
  EXPECT_TRUE(frames.contains(256));
}

TEST(AppIcon, TheWindowsIconsFollowItsScale) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 100, 100, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto icon = [window](WPARAM kind) {
    return reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, kind, 0));
  };
  set_window_icons(window, 96);
  const HICON small_before = icon(ICON_SMALL);
  EXPECT_EQ(icon_width(small_before), 16);
  EXPECT_EQ(icon_width(icon(ICON_BIG)), 32);
  set_window_icons(window, 120);  // moved to a monitor at 125 %
  EXPECT_EQ(icon_width(icon(ICON_SMALL)), 20);
  EXPECT_EQ(icon_width(icon(ICON_BIG)), 40);
  ICONINFO gone{};
  EXPECT_FALSE(::GetIconInfo(small_before, &gone)) << "the replaced icon is destroyed";
  ::DestroyWindow(window);
}

// DwmSetWindowAttribute as the reference describes it on three kinds of
// system: an attribute the system does not know is refused with
// E_INVALIDARG; the dark title bar is attribute 20 since Windows 10 20H1,
// 19 on 1809 to 1909, and neither before.
struct DwmCall {
  HWND window;
  DWORD attribute;
  BOOL value;
  DWORD size;
};
std::vector<DwmCall> g_calls;
std::set<DWORD> g_known;

HRESULT WINAPI fake_set_attribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
  BOOL flag = FALSE;
  if (size == sizeof flag) std::memcpy(&flag, value, sizeof flag);
  g_calls.push_back({window, attribute, flag, size});
  return g_known.contains(attribute) ? S_OK : E_INVALIDARG;
}

TEST(DarkTitleBar, AskedByTheNumberTheSystemKnows) {
  struct Row {
    const char* system;
    std::set<DWORD> known;
    std::vector<DWORD> asked;
  };
  const Row rows[] = {
      {"Windows 11, Windows 10 20H1 and later", {20}, {20}},
      {"Windows 10 1809 to 1909", {19}, {20, 19}},
      {"Windows 10 before 1809", {}, {20, 19}},
  };
  const HWND window = reinterpret_cast<HWND>(0x4242);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.system);
    g_calls.clear();
    g_known = row.known;
    use_dark_title_bar(window, &fake_set_attribute);
    std::vector<DWORD> asked;
    for (const DwmCall& call : g_calls) {
      asked.push_back(call.attribute);
      EXPECT_EQ(call.window, window);
      EXPECT_EQ(call.size, sizeof(BOOL));
      EXPECT_EQ(call.value, TRUE);
    }
    EXPECT_EQ(asked, row.asked);
  }
}

}  // namespace
}  // namespace velmora::win32
