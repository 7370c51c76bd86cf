#include "native/shell/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// Needs a display (the desktop stage runs it under Xvfb); skipped without.
class GtkClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    clipboard_ = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  }
  GtkClipboard* clipboard_ = nullptr;
};

TEST_F(GtkClipboardTest, TextComesBackUnchanged) {
  for (const char* text : {"  https://sub.velmora.example/s/1 \n", "Подписка ✓", ""}) {
    gtk_clipboard_set_text(clipboard_, text, -1);
    ClipboardRead read = read_gtk_clipboard();
    ASSERT_TRUE(read.text) << text;
    EXPECT_EQ(*read.text, text);
  }
}

TEST_F(GtkClipboardTest, AnImageIsNotText) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
  gdk_pixbuf_fill(image, 0xff0000ff);
  gtk_clipboard_set_image(clipboard_, image);
  g_object_unref(image);
  ClipboardRead read = read_gtk_clipboard();
  EXPECT_FALSE(read.text);
  EXPECT_EQ(clipboard_failure_text(read),
            "The clipboard contents were not available in the requested format or the clipboard "
            "is empty.");
  gtk_clipboard_clear(clipboard_);
  EXPECT_FALSE(read_gtk_clipboard().text);
}

}  // namespace
}  // namespace velmora
