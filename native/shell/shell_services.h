// The shell operations that every desktop host answers the same way: the
// deep-link service's current link, the start-at-login entry of the running
// executable, and the updater. A host derives from SharedShellServices and adds
// its window and dialog operations.
//
// Thread rules: the bridge calls the updater's methods on its update thread
// and the others on its command thread; the deep-link service has its own
// lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "native/shell/bridge.h"
#include "native/shell/tray.h"
#include "native/shell/updater.h"

namespace velmora {

class SharedShellServices : public ShellServices {
 public:
  // The link this process was started with is the service's first one.
  SharedShellServices();

  std::optional<std::vector<std::string>> current_deep_link() override;
  Result<bool> autostart_is_enabled() override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  Result<Json> updater_check() override;
  Status updater_download_and_install() override;

 protected:
  DeepLinkService deep_links_;
  Updater updater_;
};

}  // namespace velmora
