// The CSS skeleton: a text in style sheet syntax with one rule block per widget, listing
// every style property of the widget's class with its description, type, default, range
// and current value. A user edits it into a style sheet for the program.
//
// For each widget (its descendants first when recursing):
//
//   <CSS name>[#<widget name>]
//   { /* <path> */
//         /* <blurb> */
//         /* <value type> <range, default ...> */
//      -<widget's type name>-<property>: <current value>;
//   }
//
// A child's path is its parent's, "->" and its own name; notebook pages and tab labels
// are reached through "<notebook path>-page-<n>" and "<notebook path>-title-<n>".
// GTK thread; the widget tree must not change while it is written.
#pragma once

#include <gtk/gtk.h>

#include <ostream>

namespace gtk::widget::styles::css_store {

// Writes the blocks of the widget and, with `recurse`, of all its descendants. No header
// is written. A write failure or a floating value that is not a finite number stops the
// writing with an exception; the stream is left open.
void put_css_styles(std::ostream& file, GtkWidget* widget, bool recurse);
// The same on the standard output.
void put_css_styles(GtkWidget* widget, bool recurse);

// A GtkBorder style property; constraint_error when the property holds no border.
[[nodiscard]] GtkBorder style_get(GtkWidget* widget, const char* property_name);

}  // namespace gtk::widget::styles::css_store
