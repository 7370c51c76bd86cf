#include "native/settings/settings.h"

#include "native/common/text.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"

namespace velmora {
namespace {

constexpr std::string_view kSettingsFile = "settings.json";
// Older editors (Notepad among them) start a UTF-8 file with it.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

const RecordSpec<AppRouteItem>& record_spec(const AppRouteItem*) {
  static const RecordSpec<AppRouteItem> spec("AppRouteItem", {
      field("processName", &AppRouteItem::processName, Presence::kRequired),
      field("mode", &AppRouteItem::mode, Presence::kRequired),
  });
  return spec;
}

const RecordSpec<AppSettings>& record_spec(const AppSettings*) {
  static const RecordSpec<AppSettings> spec("AppSettings", {
      field("subscriptionUrl", &AppSettings::subscriptionUrl, Presence::kDefault),
      field("autoConnect", &AppSettings::autoConnect, Presence::kDefault),
      field("autoLaunch", &AppSettings::autoLaunch, Presence::kDefault),
      field("startMinimized", &AppSettings::startMinimized, Presence::kDefault),
      field("lastServerId", &AppSettings::lastServerId, Presence::kDefault),
      field("core", &AppSettings::core, Presence::kDefault),
      field("connectionMode", &AppSettings::connectionMode, Presence::kDefault),
      field("appRoutes", &AppSettings::appRoutes, Presence::kDefault),
  });
  return spec;
}

AppSettings default_app_settings() { return AppSettings{}; }

Result<AppSettings> get_settings() {
  Result<std::filesystem::path> dir = platform::app_data_dir();
  if (!dir) return dir.err();
  Result<std::optional<std::string>> text = platform::read_file(*dir / kSettingsFile);
  if (!text) return Err("Не удалось прочитать settings.json: " + text.error());
  if (!*text) return default_app_settings();
  if (Status utf8 = validate_utf8(**text); !utf8) {
    return Err("Не удалось прочитать settings.json: " + utf8.error());
  }
  Result<AppSettings> settings = settings_from_text(**text);
  if (!settings) return Err("Не удалось распарсить settings.json: " + settings.error());
  return settings;
}

Status save_settings(const AppSettings& settings) {
  Result<std::filesystem::path> dir = platform::app_data_dir();
  if (!dir) return dir.err();
  Result<std::string> text = settings_to_pretty_json(settings);
  if (!text) return Err("Не удалось сериализовать settings.json: " + text.error());
  const std::filesystem::path file = *dir / kSettingsFile;
  // Saves of a program killed in the middle leave their new files behind.
  platform::remove_stale_write_files(file);
  if (Status s = platform::write_file(file, *text); !s) {
    return Err("Не удалось записать settings.json: " + s.error());
  }
  return Ok();
}

Result<AppSettings> settings_from_text(std::string_view text) {
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  return read_record_text<AppSettings>(text);
}

Result<std::string> settings_to_pretty_json(const AppSettings& settings) {
  return to_pretty_json(record_to_json(settings));
}

}  // namespace velmora
