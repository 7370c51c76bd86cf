// The text of a failed COM call (an HRESULT), beside os_error_text: a Win32
// error wrapped in an HRESULT reads as that error ("... (os error 2)"), any
// other as the system's message and the code in hexadecimal.
//
// Thread rules: thread-safe.
#pragma once

#include <string>

namespace velmora::platform::win32 {

std::string hresult_text(long hr);

}  // namespace velmora::platform::win32
