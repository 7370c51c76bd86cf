// The single-instance guard: one running program per user, keyed on the
// application identifier. The first instance holds an exclusive lock on
// "<key>.lock" for its life and listens on the Unix socket "<key>.sock" in
// a folder only this user can enter: $XDG_RUNTIME_DIR, else "instance" in
// the per-user data folder (never a folder others share). A later start
// finds the lock taken, sends its arguments and working folder over the
// socket, waits for the first instance's receipt and ends.
//
// Both ends check that the other is a process of the same user (SO_PEERCRED),
// so a launch's arguments (a subscription link) reach no one else; the
// message is native/shell/app/launch_message.h's, its texts any bytes, so
// arguments travel byte for byte, and each exchange has one deadline as a
// whole. The first instance reads the launches on a thread of its own,
// several peers at once, each within its deadline and the message's size
// limit, so silent or slow peers hold neither the window nor a real second
// launch behind them.
//
// Thread rules: the guard is made, used and dropped on the main thread; its
// reader thread hands each whole launch to the main thread's GLib main loop
// (the default main context), which calls the handler.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "native/common/result.h"
#include "native/shell/app/launch_message.h"

namespace velmora {

class SingleInstanceGuard {
 public:
  SingleInstanceGuard(SingleInstanceGuard&& other) noexcept;
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard();

  // Every launch handed over from now on, called on the default main
  // context; a peer that is not this user or sends no whole message in time
  // is dropped. Launches that arrive before wait for it.
  void on_launch(LaunchHandler handler);

  struct Listener;

 private:
  friend struct SingleInstanceAccess;
  SingleInstanceGuard(int lock_fd, std::unique_ptr<Listener> listener);
  int lock_fd_ = -1;
  std::unique_ptr<Listener> listener_;
};

// Where the guard lives: a folder owned by this user that no one else may
// enter, created when needed. Err when there is none.
[[nodiscard]] Result<std::filesystem::path> single_instance_dir();

// Becomes the first instance (a guard), or hands `launch` to the running one
// (monostate: this process should end with exit code 0).
[[nodiscard]] Result<std::variant<SingleInstanceGuard, std::monostate>> acquire_single_instance(
    std::string_view key, const SecondLaunch& launch);

}  // namespace velmora
