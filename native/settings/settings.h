// The settings store: the user's settings record and settings.json in the
// per-user data folder (platform::app_data_dir()).
//
// Nothing is cached: every get_settings reads the file again and every
// save_settings rewrites it whole (atomically: a new file renamed over the
// old one, so an interrupted save keeps the earlier settings, and the next
// save removes the new file such a save left behind). Values are stored and
// returned as given; nothing is checked or normalised.
//
// Thread rules: no shared state; thread-safe. Saves come from the bridge's
// command thread one at a time; readers on other threads see the old or the
// new file whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "native/common/json.h"
#include "native/common/result.h"

namespace velmora {

// One per-application route; both fields are required when read.
struct AppRouteItem {
  std::string processName;
  std::string mode;  // "vpn" or "direct"

  bool operator==(const AppRouteItem&) const = default;
};

// The user's settings, fields in the order of every written form.
struct AppSettings {
  std::string subscriptionUrl;
  bool autoConnect = false;
  bool autoLaunch = false;
  bool startMinimized = false;
  std::string lastServerId;
  std::string core = "mihomo";
  std::string connectionMode = "proxy";
  std::vector<AppRouteItem> appRoutes;

  bool operator==(const AppSettings&) const = default;
};

const RecordSpec<AppRouteItem>& record_spec(const AppRouteItem*);
const RecordSpec<AppSettings>& record_spec(const AppSettings*);

AppSettings default_app_settings();

// settings.json read whole; defaults when it does not exist (nothing is
// written then).
[[nodiscard]] Result<AppSettings> get_settings();

// Replaces settings.json with the record, pretty-printed.
[[nodiscard]] Status save_settings(const AppSettings& settings);

// The reader of settings.json's text (a leading UTF-8 byte order mark is
// skipped) and its pretty writer, which writes none. The `settings`
// argument of save_settings (an already parsed value) and the compact answer
// of get_settings go through the same record_spec by the JSON layer's value
// reader and compact writer (the dispatcher does both).
[[nodiscard]] Result<AppSettings> settings_from_text(std::string_view text);
[[nodiscard]] Result<std::string> settings_to_pretty_json(const AppSettings& settings);

}  // namespace velmora
