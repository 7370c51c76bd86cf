#include "native/shell/gtk/gtk_window.h"

#include <string>

#include "native/shell/assets/embedded_assets.h"
#include "native/shell/services/app_config.h"

namespace velmora {

GtkWindow* create_main_gtk_window(GtkApplication* app) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_application_add_window(app, GTK_WINDOW(window));
  gtk_window_set_title(GTK_WINDOW(window), std::string(app::MAIN_WINDOW_TITLE).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), app::MAIN_WINDOW_WIDTH,
                              app::MAIN_WINDOW_HEIGHT);
  GdkGeometry hints{};
  hints.min_width = app::MAIN_WINDOW_WIDTH;
  hints.min_height = app::MAIN_WINDOW_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (auto icon = load_asset("/icon.png"); icon && *icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>((*icon)->bytes.data()),
                                (*icon)->bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  return GTK_WINDOW(window);
}

}  // namespace velmora
