#include "gtk/accessible_names.hpp"

#include <gtk/gtk-a11y.h>

#include <string_view>
#include <vector>

namespace gtk::accessible_names {

namespace {

// Marks an accessible whose name was given here, so that it may be given again.
constexpr const char* given_mark = "gtk-extensions-given-name";

std::string trimmed(std::string_view text) {
  const std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  text = text.substr(first);
  // A label's colon is punctuation: screen readers say the name without it.
  const std::size_t last = text.find_last_not_of(" \t\r\n:");
  return std::string(text.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

// A control takes the keyboard focus itself, or is one of the composite controls whose
// focus goes to an inner part (a combo box's button, a file chooser button's parts).
bool is_control(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget) || GTK_IS_NOTEBOOK(widget) || GTK_IS_WINDOW(widget)) return false;
  if (GTK_IS_COMBO_BOX(widget) || GTK_IS_FILE_CHOOSER_BUTTON(widget)) return true;
  return gtk_widget_get_can_focus(widget) != FALSE;
}

bool contains_control(GtkWidget* widget) {
  if (is_control(widget)) return true;
  if (!GTK_IS_CONTAINER(widget)) return false;
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && !found; child = child->next) {
    found = contains_control(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// The label a widget is, or the label alone inside it (an event box around a label).
GtkWidget* as_label(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) {
    const char* text = gtk_label_get_text(GTK_LABEL(widget));
    return text != nullptr && !trimmed(text).empty() ? widget : nullptr;
  }
  if (GTK_IS_BIN(widget) && !is_control(widget)) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    return child != nullptr ? as_label(child) : nullptr;
  }
  return nullptr;
}

// The label left of `child` in its grid row, when no other control lies between them.
GtkWidget* grid_label(GtkGrid* grid, GtkWidget* child) {
  int left = 0;
  int top = 0;
  gtk_container_child_get(GTK_CONTAINER(grid), child, "left-attach", &left, "top-attach", &top,
                          nullptr);
  for (int column = left - 1; column >= 0; --column) {
    GtkWidget* other = gtk_grid_get_child_at(grid, column, top);
    if (other == nullptr || other == child) continue;
    if (GtkWidget* label = as_label(other)) return label;
    if (contains_control(other)) return nullptr;
    break;
  }
  // A column heading right above it.
  GtkWidget* above = top > 0 ? gtk_grid_get_child_at(grid, left, top - 1) : nullptr;
  return above != nullptr && above != child ? as_label(above) : nullptr;
}

struct box_search {
  GtkWidget* label = nullptr;
  bool first_control = true;  // no control before `child` in the box
};

// A box's visible children in the order they are shown (GTK lists those packed at the end
// from the far end inwards, after those packed at the start).
std::vector<GtkWidget*> shown_order(GtkBox* box) {
  std::vector<GtkWidget*> shown;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* item = children; item != nullptr; item = item->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(item->data))) shown.push_back(GTK_WIDGET(item->data));
  }
  g_list_free(children);
  return shown;
}

// The nearest label before `child` in a horizontal box, with no control between them.
box_search box_label(GtkBox* box, GtkWidget* child) {
  box_search result;
  for (GtkWidget* other : shown_order(box)) {
    if (other == child) break;
    if (GtkWidget* label = as_label(other)) {
      result.label = label;
    } else if (contains_control(other)) {
      result.label = nullptr;
      result.first_control = false;
    }
  }
  return result;
}

// A container that only wraps its child: the child's label is the wrapper's.
bool wraps(GtkWidget* parent) {
  if (GTK_IS_FRAME(parent)) return gtk_frame_get_label_widget(GTK_FRAME(parent)) == nullptr;
  return GTK_IS_ALIGNMENT(parent) || GTK_IS_EVENT_BOX(parent) || GTK_IS_VIEWPORT(parent) ||
         GTK_IS_SCROLLED_WINDOW(parent);
}

// The label right above `child` in a vertical box (a heading over an entry).
GtkWidget* label_above(GtkBox* box, GtkWidget* child) {
  GtkWidget* above = nullptr;
  for (GtkWidget* other : shown_order(box)) {
    if (other == child) break;
    above = other;
  }
  return above != nullptr ? as_label(above) : nullptr;
}

// The label beside `control`: in its grid row or its box, also when it sits in a box (or
// an alignment) inside the grid's cell as that box's first control.
GtkWidget* label_beside(GtkWidget* control) {
  GtkWidget* child = control;
  for (int level = 0; level < 4; ++level) {
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (parent == nullptr) return nullptr;
    if (GTK_IS_GRID(parent)) return grid_label(GTK_GRID(parent), child);
    if (GTK_IS_BOX(parent)) {
      const bool across =
          gtk_orientable_get_orientation(GTK_ORIENTABLE(parent)) == GTK_ORIENTATION_HORIZONTAL;
      if (!across) return label_above(GTK_BOX(parent), child);
      const box_search found = box_label(GTK_BOX(parent), child);
      if (found.label != nullptr) return found.label;
      if (!found.first_control) return nullptr;
    } else if (!wraps(parent)) {
      return nullptr;
    }
    child = parent;
  }
  return nullptr;
}

std::string label_text(GtkWidget* label) {
  const char* text = gtk_label_get_text(GTK_LABEL(label));
  return text != nullptr ? trimmed(text) : std::string();
}

// The first label's text inside `widget` (a notebook tab's label may sit in a box).
std::string first_label_text(GtkWidget* widget) {
  if (widget == nullptr) return {};
  if (GTK_IS_LABEL(widget)) return label_text(widget);
  if (!GTK_IS_CONTAINER(widget)) return {};
  std::string text;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && text.empty(); child = child->next) {
    text = first_label_text(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return text;
}

// The nearest frame's label, else the tab of the notebook page `control` is on, else the
// title of the dialog it is in.
std::string surrounding_name(GtkWidget* control) {
  for (GtkWidget* child = control; child != nullptr; child = gtk_widget_get_parent(child)) {
    GtkWidget* parent = gtk_widget_get_parent(child);
    if (parent == nullptr) break;
    if (GTK_IS_FRAME(parent) && child != gtk_frame_get_label_widget(GTK_FRAME(parent))) {
      std::string text = first_label_text(gtk_frame_get_label_widget(GTK_FRAME(parent)));
      if (!text.empty()) return text;
    }
    // A tab label or an action widget is the notebook's child too, and a page being
    // removed is no longer one of its pages: only a page has a tab to ask for.
    if (GTK_IS_NOTEBOOK(parent) && gtk_notebook_page_num(GTK_NOTEBOOK(parent), child) >= 0) {
      std::string text =
          first_label_text(gtk_notebook_get_tab_label(GTK_NOTEBOOK(parent), child));
      if (!text.empty()) return text;
    }
  }
  GtkWidget* top = gtk_widget_get_toplevel(control);
  if (GTK_IS_DIALOG(top)) {
    const char* title = gtk_window_get_title(GTK_WINDOW(top));
    if (title != nullptr) return trimmed(title);
  }
  return {};
}

// The text of the first label that names `control` (gtk_label_set_mnemonic_widget).
std::string mnemonic_label_text(GtkWidget* control) {
  GList* labels = gtk_widget_list_mnemonic_labels(control);
  std::string text;
  for (GList* item = labels; item != nullptr && text.empty(); item = item->next) {
    if (GTK_IS_LABEL(item->data)) text = label_text(GTK_WIDGET(item->data));
  }
  g_list_free(labels);
  return text;
}

std::string tooltip_name(GtkWidget* control) {
  gchar* tip = gtk_widget_get_tooltip_text(control);
  if (tip == nullptr) return {};
  std::string_view text = tip;
  // The first sentence says what the control is; the rest explains.
  text = text.substr(0, text.find('\n'));
  text = text.substr(0, text.find(". "));
  std::string result = trimmed(text);
  g_free(tip);
  return result;
}

// Buttons that show a text say what they do in it; the text of a combo box, a spin button
// or a colour or font button is its value, not its name, and the name GTK makes for a
// button showing only a picture (from the icon) says less than its tooltip.
bool names_itself(GtkWidget* control) {
  return GTK_IS_BUTTON(control) && !GTK_IS_COLOR_BUTTON(control) &&
         !GTK_IS_FONT_BUTTON(control) && !GTK_IS_SCALE_BUTTON(control) &&
         !first_label_text(control).empty();
}

// A part of a composite control, or a tree view's column header: named by its owner.
bool is_part(GtkWidget* control) {
  GtkWidget* parent = gtk_widget_get_parent(control);
  return parent != nullptr && (GTK_IS_TREE_VIEW(parent) || GTK_IS_COMBO_BOX(parent) ||
                               GTK_IS_FILE_CHOOSER_BUTTON(parent));
}

// The combo box whose inner part `control` is: its entry, or the button that GTK puts in a
// box of the combo's own and that takes the focus of a combo without an entry. Either is
// what a screen reader meets on Tab, so it says the combo's name.
GtkWidget* combo_of(GtkWidget* control) {
  if (GTK_IS_COMBO_BOX(control)) return nullptr;
  if (!GTK_IS_ENTRY(control) && !GTK_IS_TOGGLE_BUTTON(control)) return nullptr;
  GtkWidget* parent = gtk_widget_get_parent(control);
  if (parent != nullptr && GTK_IS_BOX(parent) && !GTK_IS_ENTRY(control)) {
    parent = gtk_widget_get_parent(parent);
  }
  return parent != nullptr && GTK_IS_COMBO_BOX(parent) ? parent : nullptr;
}

void give_name(GtkWidget* control) {
  if ((!is_control(control) || is_part(control)) && combo_of(control) == nullptr) return;
  AtkObject* accessible = gtk_widget_get_accessible(control);
  if (accessible == nullptr) return;
  const bool given = g_object_get_data(G_OBJECT(accessible), given_mark) != nullptr;
  // A name the program set itself stays.
  if (accessible->name != nullptr && accessible->name[0] != '\0' && !given) return;
  if (!given && names_itself(control)) {
    const char* own = atk_object_get_name(accessible);
    if (own != nullptr && own[0] != '\0') return;
  }
  std::string text = name_for(control);
  if (text.empty()) return;
  if (accessible->name == nullptr || text != accessible->name) {
    atk_object_set_name(accessible, text.c_str());
  }
  g_object_set_data(G_OBJECT(accessible), given_mark, GINT_TO_POINTER(1));
}

void name_each(GtkWidget* widget, gpointer) {
  give_name(widget);
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), &name_each, nullptr);
  }
}

gboolean on_map(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count > 0 && G_VALUE_HOLDS_OBJECT(&values[0])) {
    auto* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (object != nullptr && GTK_IS_WINDOW(object)) {
      // A window shown names all its controls, also those on pages not shown yet (the
      // accessibility tree holds them too).
      name_each(GTK_WIDGET(object), nullptr);
    } else if (object != nullptr && GTK_IS_WIDGET(object)) {
      give_name(GTK_WIDGET(object));
    }
  }
  return TRUE;  // the hook stays
}

// GTK's accessible of a notebook page reads its name and states from the page's tab. While
// the notebook removes the page, the accessibility bridge asks for both as it tells that
// the page went, when the notebook has no such tab any more, and GTK logs a critical each
// time. A page that is gone answers without its tab: no name but one given, and defunct.
struct page_calls {
  const gchar* (*get_name)(AtkObject*) = nullptr;
  AtkStateSet* (*ref_state_set)(AtkObject*) = nullptr;
};
page_calls gtk_page_calls;

bool is_gone(AtkObject* page) {
  AtkObject* parent = atk_object_get_parent(page);
  if (parent == nullptr || !GTK_IS_ACCESSIBLE(parent)) return true;
  GtkWidget* notebook = gtk_accessible_get_widget(GTK_ACCESSIBLE(parent));
  if (notebook == nullptr || !GTK_IS_NOTEBOOK(notebook)) return true;
  AtkObject* child = atk_object_ref_accessible_child(page, 0);
  GtkWidget* widget = child != nullptr && GTK_IS_ACCESSIBLE(child)
                          ? gtk_accessible_get_widget(GTK_ACCESSIBLE(child))
                          : nullptr;
  if (child != nullptr) g_object_unref(child);
  return widget == nullptr || gtk_notebook_page_num(GTK_NOTEBOOK(notebook), widget) < 0;
}

const gchar* page_name(AtkObject* page) {
  if (page->name != nullptr || !is_gone(page)) return gtk_page_calls.get_name(page);
  return nullptr;
}

AtkStateSet* page_states(AtkObject* page) {
  if (!is_gone(page)) return gtk_page_calls.ref_state_set(page);
  AtkStateSet* states = atk_state_set_new();
  atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
  return states;
}

// The class stays referenced for the run: its calls are replaced once.
void mend_page_accessibles() {
  auto* page_class =
      static_cast<AtkObjectClass*>(g_type_class_ref(GTK_TYPE_NOTEBOOK_PAGE_ACCESSIBLE));
  gtk_page_calls = {page_class->get_name, page_class->ref_state_set};
  page_class->get_name = &page_name;
  page_class->ref_state_set = &page_states;
}

}  // namespace

std::string name_for(GtkWidget* control) {
  if (control == nullptr) return {};
  if (GtkWidget* combo = combo_of(control)) {
    // A label may name the entry itself, so that its mnemonic reaches the text.
    std::string own = mnemonic_label_text(control);
    return own.empty() ? name_for(combo) : own;
  }
  if (!is_control(control)) return {};
  std::string text = mnemonic_label_text(control);
  if (!text.empty()) return text;
  // A push button showing only a picture says in its tooltip what it does; a label beside
  // it is more likely the unit or caption of the control before it.
  const bool push = GTK_IS_BUTTON(control) && !GTK_IS_TOGGLE_BUTTON(control);
  if (push) {
    text = tooltip_name(control);
    if (!text.empty()) return text;
  }
  if (GtkWidget* label = label_beside(control)) {
    GtkWidget* named = gtk_label_get_mnemonic_widget(GTK_LABEL(label));
    if (named == nullptr) {
      gtk_label_set_mnemonic_widget(GTK_LABEL(label), control);
      named = control;
    }
    // A label that names another control already is not this one's.
    if (named == control) return label_text(label);
  }
  text = tooltip_name(control);
  if (!text.empty()) return text;
  return surrounding_name(control);
}

void name_controls() {
  static gulong hook = 0;
  if (hook != 0) return;
  const guint signal = g_signal_lookup("map", GTK_TYPE_WIDGET);
  if (signal == 0) return;
  hook = g_signal_add_emission_hook(signal, 0, &on_map, nullptr, nullptr);
  mend_page_accessibles();
}

void name_tree(GtkWidget* root) {
  if (root != nullptr) name_each(root, nullptr);
}

}  // namespace gtk::accessible_names
