// The start-at-login entry as a value of the current user's Run key (see
// native/platform/autostart.h).
#include "native/platform/autostart.h"

#include <string>

#include "native/platform/registry.h"
#include "native/platform/win32/wide.h"

namespace velmora::platform {
namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Result<RegistryKey> run_key() {
  auto root = RegistryKey::open_root(RegistryRoot::kCurrentUser, RegistryView::kDefault,
                                     RegistryAccess::kReadWrite);
  if (!root) return root.err();
  return root->create(kRunKey);
}

}  // namespace

Result<bool> autostart_is_enabled(const AutostartEntry& entry) {
  auto key = run_key();
  if (!key) return key.err();
  auto value = key->value(entry.name);
  if (!value) return value.err();
  return value->has_value();
}

Status autostart_enable(const AutostartEntry& entry) {
  auto key = run_key();
  if (!key) return key.err();
  const std::string command = "\"" + win32::narrow_lossy(entry.executable.native()) + "\"";
  return key->set_value(entry.name, registry_text_value(command));
}

Status autostart_disable(const AutostartEntry& entry) {
  auto key = run_key();
  if (!key) return key.err();
  auto value = key->value(entry.name);
  if (!value) return value.err();
  if (!value->has_value()) return Ok();
  return key->delete_value(entry.name);
}

}  // namespace velmora::platform
