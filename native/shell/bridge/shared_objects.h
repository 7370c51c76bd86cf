// The objects the program creates once at start-up and hands to the
// commands and event handlers for the life of the application, and the
// desktop services (clipboard, notifications) the commands reach.
//
// An object left null is "not managed": a command that needs it fails with
// the dispatcher's text instead of running.
//
// Thread rules: the struct itself is not guarded; each object carries its own
// rules (AppState and PendingDeepLinks have their mutexes, the quit flag is
// atomic, the desktop services are called on the command thread).
#pragma once

#include <atomic>
#include <memory>

#include "native/engine/connection_state.h"
#include "native/shell/services/deep_links.h"
#include "native/shell/services/desktop_commands.h"

namespace velmora {

// The quit flag: set once by the tray's quit item, read by the close handler.
struct AppLifecycleState {
  std::atomic<bool> quit_requested{false};
};

struct SharedObjects {
  std::shared_ptr<AppState> app_state;
  std::unique_ptr<AppLifecycleState> lifecycle;
  std::unique_ptr<PendingDeepLinks> pending_deep_links;
  // The OS shell's, or headless_desktop(); never null, and it outlives the
  // objects.
  DesktopServices* desktop = nullptr;
};

// Every object the program manages, fresh, after the connection's start-up
// step (a system proxy left pointing at a dead engine is switched off), with
// `desktop`. ShellApp calls this before the page loads.
inline SharedObjects make_shared_objects(DesktopServices& desktop = headless_desktop()) {
  SharedObjects objects;
  objects.desktop = &desktop;
  objects.app_state = std::make_shared<AppState>();
  switch_off_stale_proxy(*objects.app_state);
  objects.lifecycle = std::make_unique<AppLifecycleState>();
  objects.pending_deep_links = std::make_unique<PendingDeepLinks>();
  return objects;
}

}  // namespace velmora
