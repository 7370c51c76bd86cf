// The Windows program's loop on its UI thread: the message loop, and the
// queue of tasks that other threads (and handlers that must not run a dialog
// inside the web view's callback) hand to it. A task is queued, then the
// window is woken with `wake_message`, whose case in the window procedure
// runs the queue; any program on the desktop can post that message, so it
// carries nothing: the tasks live in the queue.
//
// Thread rules: post() from any thread; run_tasks() and run_message_loop()
// on the UI thread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace velmora::win32 {

class UiTasks {
 public:
  explicit UiTasks(UINT wake_message) : wake_message_(wake_message) {}

  // The window whose procedure runs the queue; set before the first post.
  void set_window(HWND window) { window_ = window; }
  // Queues `task` and wakes the window; any thread.
  void post(std::function<void()> task);
  // Runs the queued tasks, those queued meanwhile included (UI thread).
  void run_tasks();

 private:
  UINT wake_message_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Dispatches the thread's messages until WM_QUIT; returns its exit code.
int run_message_loop();

}  // namespace velmora::win32
