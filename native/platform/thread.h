// A thread with a stack of a chosen size, run to its end: for work that
// needs more stack than the calling thread may have.
//
// Thread rules: thread-safe; the call returns after the task has ended.
#pragma once

#include <cstddef>
#include <functional>

#include "native/common/result.h"

namespace velmora::platform {

// Runs `task` on a new thread with a stack of `stack_bytes` and joins it.
// The error is the system's text when the thread cannot be created (the task
// has not run then).
[[nodiscard]] Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& task);

}  // namespace velmora::platform
