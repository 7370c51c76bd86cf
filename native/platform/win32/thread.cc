#include "native/platform/thread.h"

#include <windows.h>

#include "native/platform/os_error.h"
#include "native/platform/win32/handle.h"

namespace velmora::platform {

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& task) {
  win32::UniqueHandle thread(::CreateThread(
      nullptr, stack_bytes,
      [](void* arg) -> DWORD {
        (*static_cast<const std::function<void()>*>(arg))();
        return 0;
      },
      const_cast<std::function<void()>*>(&task), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) return Err(os_error_text(last_os_error()));
  ::WaitForSingleObject(thread.get(), INFINITE);
  return Ok();
}

}  // namespace velmora::platform
