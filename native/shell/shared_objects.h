// The objects the shell creates once at start-up and hands to the commands
// and event handlers for the life of the application.
//
// An object left null is "not managed": a command that needs it fails with
// the dispatcher's text instead of running.
//
// Thread rules: the struct itself is not guarded; each object carries its own
// rules (AppState and PendingDeepLinks have their mutexes, the quit flag is
// atomic).
#pragma once

#include <atomic>
#include <memory>

#include "native/engine/connection_state.h"
#include "native/shell/deep_links.h"

namespace velmora {

// The quit flag: set once by the tray's quit item, read by the close handler.
struct AppLifecycleState {
  std::atomic<bool> quit_requested{false};
};

struct SharedObjects {
  std::shared_ptr<AppState> app_state;
  std::unique_ptr<AppLifecycleState> lifecycle;
  std::unique_ptr<PendingDeepLinks> pending_deep_links;
};

// Every object the shell manages, fresh, after the connection's start-up
// step (a system proxy left pointing at a dead engine is switched off).
// Shells call this before their page loads.
inline SharedObjects make_shared_objects() {
  SharedObjects objects;
  objects.app_state = std::make_shared<AppState>();
  switch_off_stale_proxy(*objects.app_state);
  objects.lifecycle = std::make_unique<AppLifecycleState>();
  objects.pending_deep_links = std::make_unique<PendingDeepLinks>();
  return objects;
}

}  // namespace velmora
