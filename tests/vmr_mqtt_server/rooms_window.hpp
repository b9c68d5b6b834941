// The program's rooms view in a window of a test's own, which the program's dialogs and trace
// take for the main window while it lives: for the cases that drive the view as a person does.
#pragma once

#include <gtk/gtk.h>

#include "vmr_icon_factory.hpp"
#include "vmr_io.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_trace.hpp"

namespace broker_test {

class rooms_window {
protected:
  // A window of 900 by `height` pixels holding the view, which the worker tells of the house.
  void open_rooms_window(int height) {
    vmr_icon_factory::init();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, height);
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), rooms_->get_widget());
    vmr_io::set_gui(rooms_);
    main_window_ = vmr_trace::window;
    vmr_trace::window = window_;
  }
  // Once the worker has shut down: the worker no longer tells the view anything.
  void close_rooms_window() {
    vmr_io::set_gui(nullptr);
    vmr_trace::window = main_window_;
    gtk_widget_destroy(window_);
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* main_window_ = nullptr;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

}  // namespace broker_test
