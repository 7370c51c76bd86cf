#include "native/shell/gtk/gtk_tray.h"

#include <filesystem>
#include <string>

#include "native/platform/files.h"
#include "native/shell/assets/embedded_assets.h"
#include "native/shell/gtk/single_instance.h"
#include "native/shell/services/app_config.h"

namespace velmora {
namespace {

constexpr char kTrayIconName[] = "velmora-tray";

}  // namespace

Result<AppIndicator*> create_gtk_tray(const std::vector<TrayMenuItem>& menu, ShellApp& app) {
  // The indicator takes its icon from a file: the window's icon, written
  // where only this user looks.
  auto icon = load_asset("/icon.png");
  if (!icon || !*icon) return Err("the tray icon is missing");
  Result<std::filesystem::path> private_dir = single_instance_dir();
  if (!private_dir) return private_dir.err();
  const std::filesystem::path dir = *private_dir / std::string(app::APP_IDENTIFIER);
  if (Status s = platform::make_directories(dir); !s) return s.err();
  const std::filesystem::path icon_file = dir / (std::string(kTrayIconName) + ".png");
  if (Status s = platform::write_file(icon_file, (*icon)->bytes); !s) return s.err();
  // An absolute path as the icon's name: the indicator's fallback reads past
  // the end of the theme's search path when given a theme folder.
  AppIndicator* indicator = app_indicator_new(std::string(app::APP_IDENTIFIER).c_str(), icon_file.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return Err("the tray icon cannot be created");

  GtkWidget* gtk_menu = gtk_menu_new();
  for (const TrayMenuItem& item : menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(std::string(item.text).c_str());
    g_object_set_data_full(G_OBJECT(widget), "velmora-id",
                           g_strndup(item.id.data(), item.id.size()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer app_ptr) {
                       on_tray_menu_event(*static_cast<ShellApp*>(app_ptr),
                                          static_cast<const char*>(
                                              g_object_get_data(G_OBJECT(w), "velmora-id")));
                     }),
                     &app);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    gtk_widget_show(widget);
    // The secondary activation chooses "show", the same restore.
    if (item.id == "show") app_indicator_set_secondary_activate_target(indicator, widget);
  }
  app_indicator_set_menu(indicator, GTK_MENU(gtk_menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return indicator;
}

}  // namespace velmora
