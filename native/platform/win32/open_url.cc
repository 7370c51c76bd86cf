#include "native/platform/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "native/platform/os_error.h"
#include "native/platform/utf16.h"

namespace velmora::platform {

Status open_url(std::string_view url) {
  const std::u16string wide = utf8_to_utf16(url);
  const std::wstring target(wide.begin(), wide.end());
  // Values up to 32 are errors (SE_ERR_*); GetLastError holds the reason.
  const auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Err(os_error_text(last_os_error()));
  return Ok();
}

}  // namespace velmora::platform
