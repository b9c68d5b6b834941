// Destroys a widget whether or not it was ever put into a container and whether or not
// it is already gone.
#pragma once

#include <gtk/gtk.h>

namespace glib::object::checked_destroy {

// Destroys the widget and nulls the caller's pointer, so that a second call does
// nothing. A widget never put into a container (still floating) is sunk first; a
// reference held for the call keeps it alive until destroy has run.
void checked_destroy(GtkWidget*& widget);

}  // namespace glib::object::checked_destroy
