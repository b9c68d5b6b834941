// Tab labels whose text comes from the style sheet. Every kind of tab label is a GTK
// label class of its own, "VMR_<default text>_label" (VMR_Trace_label, VMR_E-Mail_label),
// with one string style property "label"; a label shows that property's value followed by
// a suffix fixed at creation, and follows the style sheet when it changes:
//
//   label { -VMR_Trace_label-label: "Log"; }
//
// GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "glib/object.hpp"

namespace vmr_trace {

enum class gtk_style_label_kind : std::uint8_t {
  topology_label,
  configuration_label,
  trace_label,
  monitor_label,
  graphs_label,
  settings_label,
  general_label,
  e_mail_label,
  database_label,
  control_label,
  presets_label,
  overview_label,
  restore_label,
  no_topology_label,
};

// The label; the GtkLabel owns this record.
class gtk_style_label_record : public glib::object::record {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  gtk_style_label_kind kind_of = gtk_style_label_kind::trace_label;
  std::string suffix;

  // The second construction step, for a record whose kind and suffix are set.
  void initialize();
};
using gtk_style_label = gtk_style_label_record*;

// A new label of the kind (floating, for the container it is put into). A failure is
// logged as a fault and raised again.
[[nodiscard]] gtk_style_label gtk_style_label_new(gtk_style_label_kind kind_of,
                                                  std::string_view suffix = {});

// The kind's class, registered with its "label" style property by the first call.
[[nodiscard]] GType get_type(gtk_style_label_kind kind_of);
// The kind's default text ("Trace", "E-Mail", ...).
[[nodiscard]] const char* get_label(gtk_style_label_kind kind_of);

// The "style-updated" handler: the style text followed by the suffix.
void style_updated(gtk_style_label label);

}  // namespace vmr_trace
