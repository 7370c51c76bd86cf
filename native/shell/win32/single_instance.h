// The Windows program's single-instance guard: one running program per user
// and session, keyed on the application identifier. The first instance owns
// the named mutex "Local\<key>.<user SID>" and a hidden message-only window of
// the class "<key>.<user SID>" on its main thread. A later start finds the
// mutex taken, finds that window, checks that its process runs as the same
// user (a sender cannot be identified on the receiving side, so the check is
// the sender's) and hands over its arguments and working folder in one
// WM_COPYDATA message (native/shell/app/launch_message.h, its texts UTF-8); then
// it ends.
//
// Thread rules: the guard is made on the main thread, whose message loop
// delivers launches to the handler. The handler runs inside the second
// launch's SendMessage, which waits for it: it only copies and hands the
// launch on (the shell posts it to its own loop).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "native/common/result.h"
#include "native/shell/app/launch_message.h"

namespace velmora::win32 {

class SingleInstanceGuard;
// The guard of the first instance, or monostate for a launch handed over.
using Acquired = std::variant<SingleInstanceGuard, std::monostate>;

class SingleInstanceGuard {
 public:
  SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();

  // Every launch handed over from now on; launches that arrive before are
  // dropped.
  void on_launch(LaunchHandler handler);

  struct State;

 private:
  friend Result<Acquired> acquire_single_instance(std::string_view key, const SecondLaunch& launch);
  explicit SingleInstanceGuard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Becomes the first instance (a guard), or hands `launch` to the running one
// (monostate: this process should end with exit code 0).
[[nodiscard]] Result<Acquired> acquire_single_instance(std::string_view key, const SecondLaunch& launch);

}  // namespace velmora::win32
