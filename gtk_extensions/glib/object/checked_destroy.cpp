/*
 * Destroys a widget through the caller's pointer under a temporary reference, nulling that pointer
 * before the reference is dropped.
 */
#include "glib/object/checked_destroy.hpp"

namespace glib::object::checked_destroy {

void checked_destroy(GtkWidget*& widget) {
  if (widget == nullptr) return;
  GtkWidget* object = widget;
  g_object_ref(object);
  if (g_object_is_floating(object)) g_object_ref_sink(object);
  gtk_widget_destroy(object);
  widget = nullptr;
  g_object_unref(object);
}

}  // namespace glib::object::checked_destroy
