// What the rooms list's small modal dialogs (moving a device, renaming) share: the empty
// window that stays above the main window and goes with it, and the OK / Cancel pair.
#pragma once

#include <gtk/gtk.h>

namespace vmr_rooms_list::dialog_support {

// A new modal dialog with this title, transient for the main window when there is one and
// destroyed with it.
[[nodiscard]] GtkWidget* new_dialog(const char* title);

// The "_OK" (default response, can be default) and "_Cancel" stock buttons with these
// tooltips, OK the default response; the dialog is set modal once more.
void add_ok_cancel(GtkDialog* dialog, const char* ok_tip, const char* cancel_tip);

}  // namespace vmr_rooms_list::dialog_support
