// A user's pointer and keyboard in GUI tests: xdotool runs in a window while the main loop
// keeps going, clicks land on a point of a widget, and a tree view's cell is found on the
// screen. Use on a display of the test's own (use_private_display): the keyboard focus and
// the pointer of a shared display belong to whichever test took them last. GTK thread.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "gtk_test_support.hpp"

// From the X11 backend of GDK; its header brings X11 macros that clash with the test framework.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace gtk_test_support {

// Runs "xdotool" with `arguments` after giving `window` the keyboard focus, the main loop
// running meanwhile, then lets the loop handle what it caused. Empty arguments only focus.
inline void user(GtkWidget* window, const std::string& arguments) {
  const std::string command =
      "xdotool windowfocus --sync " +
      std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))) + " " + arguments;
  std::atomic<int> status{-1};
  std::thread typing([&] { status = std::system(command.c_str()); });
  pump_until([&] { return status.load() != -1; }, std::chrono::seconds(15));
  typing.join();
  EXPECT_EQ(status.load(), 0) << arguments;
  pump_for(std::chrono::milliseconds(80));
}

// Clicks the point (x, y) of `widget` in `window` with the pointer's first button.
inline void click(GtkWidget* window, GtkWidget* widget, int x, int y) {
  int in_window_x = 0;
  int in_window_y = 0;
  gtk_widget_translate_coordinates(widget, window, x, y, &in_window_x, &in_window_y);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
  user(window, "mousemove --sync " + std::to_string(origin_x + in_window_x) + " " +
                   std::to_string(origin_y + in_window_y) + " click 1");
}

// Clicks the middle of `widget`.
inline void click(GtkWidget* window, GtkWidget* widget) {
  click(window, widget, gtk_widget_get_allocated_width(widget) / 2,
        gtk_widget_get_allocated_height(widget) / 2);
}

// The middle of the cell of `column` in the row at `path`, in the view's own coordinates.
inline std::pair<int, int> cell_middle(GtkTreeView* view, GtkTreePath* path,
                                       GtkTreeViewColumn* column) {
  GdkRectangle cell{};
  gtk_tree_view_get_cell_area(view, path, column, &cell);
  int x = 0;
  int y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(view, cell.x + cell.width / 2,
                                                    cell.y + cell.height / 2, &x, &y);
  return {x, y};
}

}  // namespace gtk_test_support
