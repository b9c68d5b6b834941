// A request's handler for benchmarks: it counts the gateway's answers down and notes the
// request's end, as the program's handlers do, with a widget of its own for the registry.
#pragma once

#include <gtk/gtk.h>

#include "vmr_io.hpp"

namespace bench {

class finishing_handler : public vmr_io::settings_handler_interface {
public:
  finishing_handler() : widget_(gtk_label_new("bench")) { g_object_ref_sink(widget_); }
  ~finishing_handler() override { g_object_unref(widget_); }
  finishing_handler(const finishing_handler&) = delete;
  finishing_handler& operator=(const finishing_handler&) = delete;
  void canceled() override { ended = failed = true; }
  void finished() override { ended = true; }
  GObject* get_object() override { return G_OBJECT(widget_); }
  int on_a_response(vmr_io::elv::rf_address, const vmr_io::devices_maps&,
                    const vmr_io::rooms_maps&, int expected) override {
    return expected > 0 ? expected - 1 : 0;
  }
  int on_s_response(vmr_io::cube_client&, bool, vmr_io::elv::ratio, int, int expected) override {
    return expected > 0 ? expected - 1 : 0;
  }
  bool ended = false;
  bool failed = false;

private:
  GtkWidget* widget_;
};

}  // namespace bench
