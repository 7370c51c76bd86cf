// Web addresses through the shell's "open" verb (see native/platform/open_url.h).
#include "native/platform/open_url.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "native/platform/os_error.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {

Status open_url(std::string_view url) {
  const std::wstring target = win32::widen(url);
  // The handler of the address may be a shell extension that COM starts:
  // the calling thread (the bridge's command thread, say) joins an
  // apartment for the call unless it is in one already.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Values up to 32 are errors (SE_ERR_*); GetLastError holds the reason.
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const DWORD error = last_os_error();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (rc <= 32) return Err(os_error_text(error));
  return Ok();
}

}  // namespace velmora::platform
