// Names for screen readers: each way a form places a control's label, the tooltip, the page
// or frame around it, and the names that must stay as they are. Real widgets in a window;
// the names are read from their accessibles as the accessibility bridge reads them.
#include "gtk/accessible_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_test_main.hpp"
#include "toolkit_log_guard.hpp"

namespace names = gtk::accessible_names;

namespace {

std::string name_of(GtkWidget* widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name != nullptr ? name : "";
}

GtkWidget* labelled_box(GtkOrientation orientation, const char* text, GtkWidget* control) {
  GtkWidget* box = gtk_box_new(orientation, 3);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(text), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), control, FALSE, FALSE, 0);
  return box;
}

GtkWidget* with_tip(GtkWidget* widget, const char* tip) {
  gtk_widget_set_tooltip_text(widget, tip);
  return widget;
}

TEST(AccessibleNames, EachPlaceOfALabelAndTheFallbacksNameTheControl) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_container_add(GTK_CONTAINER(window), notebook);
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, gtk_label_new("Heating"));
  GtkWidget* grid = gtk_grid_new();
  gtk_box_pack_start(GTK_BOX(page), grid, FALSE, FALSE, 0);

  GtkWidget* left = gtk_entry_new();
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Cube address:"), 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), left, 1, 0, 1, 1);
  // A second control in the row is not the label's: its tooltip names it.
  GtkWidget* second = with_tip(gtk_spin_button_new_with_range(0, 9, 1), "Poll period. Seconds");
  gtk_grid_attach(GTK_GRID(grid), second, 2, 0, 1, 1);
  GtkWidget* heading = gtk_entry_new();
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("From"), 3, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), heading, 3, 1, 1, 1);
  // The control is the first of a box in the grid's cell.
  GtkWidget* in_box = gtk_check_button_new();
  GtkWidget* cell = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(cell), in_box, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(cell), gtk_button_new_with_label("Level"), FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Enable trace"), 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), cell, 1, 2, 1, 1);

  GtkWidget* across = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(across), "Automatic");
  gtk_combo_box_set_active(GTK_COMBO_BOX(across), 0);
  gtk_box_pack_start(GTK_BOX(page), labelled_box(GTK_ORIENTATION_HORIZONTAL, "Mode", across),
                     FALSE, FALSE, 0);
  // A list under its heading, in a frame without a label of its own.
  GtkWidget* list = gtk_tree_view_new();
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_container_add(GTK_CONTAINER(frame), list);
  gtk_box_pack_start(GTK_BOX(page), labelled_box(GTK_ORIENTATION_VERTICAL, "Mo", frame), FALSE,
                     FALSE, 0);
  GtkWidget* tipped = with_tip(gtk_button_new_from_icon_name("edit-delete", GTK_ICON_SIZE_MENU),
                               "Delete selected");
  gtk_box_pack_start(GTK_BOX(page), tipped, FALSE, FALSE, 0);
  GtkWidget* framed = gtk_text_view_new();
  GtkWidget* titled = gtk_frame_new("Script output");
  gtk_container_add(GTK_CONTAINER(titled), framed);
  gtk_box_pack_start(GTK_BOX(page), titled, FALSE, FALSE, 0);
  GtkWidget* bare = gtk_tree_view_new();
  gtk_box_pack_start(GTK_BOX(page), bare, FALSE, FALSE, 0);
  // Names that stay: a button's own text and a name the program gave.
  GtkWidget* own = with_tip(gtk_button_new_with_label("Apply"), "Apply the settings");
  gtk_box_pack_start(GTK_BOX(page), own, FALSE, FALSE, 0);
  // Packed at the end: the label shown before the entry is the one packed after it.
  GtkWidget* end_packed = gtk_entry_new();
  GtkWidget* ends = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  GtkWidget* unit = with_tip(gtk_button_new_from_icon_name("go-next", GTK_ICON_SIZE_MENU), "Send");
  gtk_box_pack_end(GTK_BOX(ends), unit, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(ends), gtk_label_new("°C"), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(ends), end_packed, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(ends), gtk_label_new("Set point"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), ends, FALSE, FALSE, 0);
  GtkWidget* given = gtk_entry_new();
  atk_object_set_name(gtk_widget_get_accessible(given), "Vacation end");
  gtk_box_pack_start(GTK_BOX(page), labelled_box(GTK_ORIENTATION_HORIZONTAL, "Date", given),
                     FALSE, FALSE, 0);

  // A combo box's entry, which takes the keyboard, named by a label of its own.
  GtkWidget* editable = gtk_combo_box_text_new_with_entry();
  GtkWidget* room = gtk_label_new_with_mnemonic("_Room");
  gtk_label_set_mnemonic_widget(GTK_LABEL(room), gtk_bin_get_child(GTK_BIN(editable)));
  gtk_widget_set_tooltip_text(editable, "Select a room");
  GtkWidget* rooms = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(rooms), room, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(rooms), editable, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(page), rooms, FALSE, FALSE, 0);

  names::name_controls();
  gtk_widget_show_all(window);
  gtk_test::pump_for(std::chrono::milliseconds(50));

  const struct {
    GtkWidget* control;
    const char* name;
  } cases[] = {
      {left, "Cube address"},  {second, "Poll period"}, {heading, "From"},
      {in_box, "Enable trace"}, {across, "Mode"},        {list, "Mo"},
      {tipped, "Delete selected"}, {framed, "Script output"}, {bare, "Heating"},
      {own, "Apply"},          {given, "Vacation end"}, {end_packed, "Set point"},
      {unit, "Send"},          {gtk_bin_get_child(GTK_BIN(editable)), "Room"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_of(c.control), c.name) << c.name;
  // The label found beside a control is its mnemonic label: the relations hold too.
  AtkRelationSet* relations = atk_object_ref_relation_set(gtk_widget_get_accessible(left));
  EXPECT_TRUE(atk_relation_set_contains(relations, ATK_RELATION_LABELLED_BY));
  g_object_unref(relations);

  // A tooltip changed later is followed the next time the control is shown.
  gtk_widget_set_tooltip_text(tipped, "Delete all");
  gtk_widget_hide(tipped);
  gtk_widget_show(tipped);
  gtk_test::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(name_of(tipped), "Delete all");
  gtk_widget_destroy(window);
}

// The part of a combo box that takes the keyboard focus, found as GTK builds it.
GtkWidget* focused_part(GtkWidget* widget) {
  GtkWidget* found = nullptr;
  struct search {
    GtkWidget** found;
    static void each(GtkWidget* child, gpointer data) {
      GtkWidget** result = static_cast<search*>(data)->found;
      if (*result != nullptr) return;
      if (gtk_widget_get_can_focus(child)) {
        *result = child;
      } else if (GTK_IS_CONTAINER(child)) {
        gtk_container_forall(GTK_CONTAINER(child), &each, data);
      }
    }
  } walk{&found};
  gtk_container_forall(GTK_CONTAINER(widget), &search::each, &walk);
  return found;
}

// What a Tab onto a combo box reaches says the combo's name, not the page's tab; and a
// child of a notebook that is not one of its pages (a tab's label, an action widget) is not
// asked for a tab, which GTK would refuse with a critical.
TEST(AccessibleNames, AComboFocusedPartSaysTheCombosNameAndANotebookAsksOnlyItsPages) {
  toolkit_log_guard toolkit;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_container_add(GTK_CONTAINER(window), notebook);
  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page, gtk_label_new("Overview"));
  GtkWidget* mode = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(mode), "Automatic");
  gtk_combo_box_set_active(GTK_COMBO_BOX(mode), 0);
  gtk_box_pack_start(GTK_BOX(page), labelled_box(GTK_ORIENTATION_HORIZONTAL, "Mode", mode),
                     FALSE, FALSE, 0);
  GtkWidget* action = gtk_check_button_new();
  gtk_notebook_set_action_widget(GTK_NOTEBOOK(notebook), action, GTK_PACK_END);

  names::name_controls();
  gtk_widget_show_all(window);
  gtk_test::pump_for(std::chrono::milliseconds(50));

  GtkWidget* part = focused_part(mode);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(name_of(part), "Mode");
  EXPECT_EQ(name_of(mode), "Mode");
  EXPECT_EQ(names::name_for(action), "");
  EXPECT_TRUE(toolkit.messages.empty()) << testing::PrintToString(toolkit.messages);
  gtk_widget_destroy(window);
}

// A page leaves its notebook: the accessibility bridge reads the page's name and states
// while it tells that the page went (here a handler of the accessible's changes does as it
// does). The page answers as gone, without GTK's critical about a tab it no longer has.
TEST(AccessibleNames, ARemovedPageAnswersTheBridgeAsGone) {
  names::name_controls();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_container_add(GTK_CONTAINER(window), notebook);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("overview"),
                           gtk_label_new("Overview"));
  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(header), gtk_label_new("0A0001 Heater"), TRUE, TRUE, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("schedule"), header);
  gtk_widget_show_all(window);
  gtk_test::pump_for(std::chrono::milliseconds(50));
  AtkObject* tab = atk_object_ref_accessible_child(gtk_widget_get_accessible(notebook), 1);
  ASSERT_NE(tab, nullptr);
  EXPECT_STREQ(atk_object_get_name(tab), "0A0001 Heater");
  static std::vector<std::string> said;
  said.clear();
  const auto read = +[](AtkObject* object) {
    const char* name = atk_object_get_name(object);
    AtkStateSet* states = atk_object_ref_state_set(object);
    const bool gone = states != nullptr && atk_state_set_contains_state(states, ATK_STATE_DEFUNCT);
    said.push_back(std::string(name != nullptr ? name : "") + (gone ? " gone" : " there"));
    if (states != nullptr) g_object_unref(states);
  };
  g_signal_connect(tab, "property-change", G_CALLBACK(+[](AtkObject* object, gpointer,
                                                          gpointer data) {
                     reinterpret_cast<void (*)(AtkObject*)>(data)(object);
                   }),
                   reinterpret_cast<gpointer>(read));
  g_signal_connect(tab, "state-change", G_CALLBACK(+[](AtkObject* object, gchar*, gboolean,
                                                       gpointer data) {
                     reinterpret_cast<void (*)(AtkObject*)>(data)(object);
                   }),
                   reinterpret_cast<gpointer>(read));
  toolkit_log_guard toolkit;
  gtk_notebook_remove_page(GTK_NOTEBOOK(notebook), 1);
  EXPECT_TRUE(toolkit.messages.empty()) << testing::PrintToString(toolkit.messages);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), " gone");
  // The page that stays answers from its tab.
  AtkObject* first = atk_object_ref_accessible_child(gtk_widget_get_accessible(notebook), 0);
  EXPECT_STREQ(atk_object_get_name(first), "Overview");
  g_object_unref(first);
  g_object_unref(tab);
  gtk_widget_destroy(window);
}

// A dialog built and named before it is shown: its controls take the dialog's title when
// nothing nearer names them.
TEST(AccessibleNames, ATreeNamedBeforeItIsShownTakesTheDialogsTitle) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Copy schedule from");
  GtkWidget* list = gtk_tree_view_new();
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), list, TRUE, TRUE,
                     0);
  names::name_tree(dialog);
  EXPECT_EQ(name_of(list), "Copy schedule from");
  gtk_widget_destroy(dialog);
}

}  // namespace
