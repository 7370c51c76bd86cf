// The GTK shell's main window: made at the page's configured size (also its
// minimum) with the program's icon, and MainWindow, the ShellWindow of
// native/shell/app/shell.h that the tray's handlers move.
//
// Thread rules: the UI thread only.
#pragma once

#include <gtk/gtk.h>

#include "native/shell/app/shell.h"

namespace velmora {

// The main window of `app`, not yet shown and still empty.
GtkWindow* create_main_gtk_window(GtkApplication* app);

class MainWindow final : public ShellWindow {
 public:
  explicit MainWindow(GtkWindow* window) : window_(window) {}
  void set_skip_taskbar(bool skip) override { gtk_window_set_skip_taskbar_hint(window_, skip); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void set_focus() override { gtk_window_present(window_); }
  GtkWindow* gtk() const { return window_; }

 private:
  GtkWindow* window_;
};

}  // namespace velmora
