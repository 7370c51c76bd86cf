#include "native/platform/thread.h"

#include <pthread.h>

#include "native/platform/os_error.h"

namespace velmora::platform {

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& task) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Err(os_error_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          (*static_cast<const std::function<void()>*>(arg))();
          return nullptr;
        },
        const_cast<std::function<void()>*>(&task));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return Err(os_error_text(rc));
  pthread_join(thread, nullptr);
  return Ok();
}

}  // namespace velmora::platform
