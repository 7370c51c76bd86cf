// Test-only, Windows: the width in pixels of an icon's image, or 0 when the
// handle is not an icon of this process.
//
// Thread rules: any thread.
#pragma once

#include <windows.h>

namespace velmora::testing {

inline int icon_width(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !::GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  ::GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) ::DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

}  // namespace velmora::testing
