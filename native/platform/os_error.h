// The system's error text: the one place where an operating-system error code
// becomes the text users see after a prefix such as "Не удалось записать ...: ".
//
// The form is "<the system's message> (os error <code in decimal>)". On Windows
// the code is the GetLastError() value and the message comes from
// FormatMessageW (trailing white space removed); on the host the code is errno
// and the message is strerror's.
//
// Thread rules: thread-safe; last_os_error() and os_err() read the calling
// thread's value.
#pragma once

#include <string>
#include <string_view>

#include "native/common/result.h"

namespace velmora::platform {

// The calling thread's last OS error code (GetLastError() / errno).
int last_os_error();

// "<message> (os error <code>)" for an OS error code.
std::string os_error_text(int code);

// The failure "<what>: <message> (os error <code>)" for the calling thread's
// last OS error; call it straight after the failed call.
inline Err os_err(std::string_view what) {
  const int code = last_os_error();
  return Err(std::string(what) + ": " + os_error_text(code));
}

}  // namespace velmora::platform
