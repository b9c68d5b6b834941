// The building blocks of the settings pages laid out as a grid of captions and fields under
// an Enable switch, and the reading and writing of their fields.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vmr_page_grid {

// The grid of a page: packed into the page's vertical box, spaced as every page is.
inline GtkWidget* new_grid(GtkWidget* box) {
  gtk_container_set_border_width(GTK_CONTAINER(box), 5);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 3);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 3);
  gtk_box_pack_start(GTK_BOX(box), grid, TRUE, TRUE, 0);
  return grid;
}

// The "Enable" check button at the top left of the grid (Alt+E).
inline GtkWidget* new_enable(GtkWidget* grid, const char* tip) {
  GtkWidget* enable = gtk_check_button_new_with_mnemonic("_Enable");
  gtk_widget_set_tooltip_text(enable, tip);
  gtk_grid_attach(GTK_GRID(grid), enable, 0, 0, 1, 1);
  return enable;
}

// The caption of a row, right-aligned in the first column; an underscore in `text` marks the
// letter that, with Alt, moves the keyboard focus to the row's field.
inline void caption(GtkWidget* grid, const char* text, int row) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_widget_set_halign(label, GTK_ALIGN_END);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
}

// Makes the caption of `row` the label of `field`: its mnemonic focuses the field, and a
// screen reader says it as the field's name.
inline void label_field(GtkWidget* grid, GtkWidget* field, int row) {
  GtkWidget* label = gtk_grid_get_child_at(GTK_GRID(grid), 0, row);
  if (label != nullptr && GTK_IS_LABEL(label)) {
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  }
}

// A text field in the second column of a row, labelled by the row's caption.
inline GtkWidget* entry(GtkWidget* grid, const char* tip, int row) {
  GtkWidget* field = gtk_entry_new();
  gtk_widget_set_tooltip_text(field, tip);
  gtk_grid_attach(GTK_GRID(grid), field, 1, row, 1, 1);
  label_field(grid, field, row);
  return field;
}

inline std::string text_of(GtkWidget* field) { return gtk_entry_get_text(GTK_ENTRY(field)); }

inline void set_text(GtkWidget* field, const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(field), text.c_str());
}

inline bool is_checked(GtkWidget* button) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE;
}

}  // namespace vmr_page_grid
