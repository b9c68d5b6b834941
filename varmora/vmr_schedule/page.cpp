// The schedule editor's notebook page and the register of open pages.
#include "vmr_schedule/page.hpp"

#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "gtk/missed.hpp"
#include "image_xpm.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_database_page.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace vmr_schedule {

namespace {

// The record's pointer is stored under this key on the page's widget, which owns the record, and
// on the scroller around it, which merely refers to it.
constexpr const char* page_key = "vmr-schedule-page";

std::map<key_type, schedule> list;  // the open pages; the notebook owns them
// True until a page has connected changed_page to the notebook. A handler per page would repeat
// the same walk over the tabs.
bool once = true;

// Logs the exception being handled. Call it from a catch block only: the bare throw needs a
// current exception and would end the program without one. Nothing leaves this function, so
// callbacks can use it before returning into GTK's C code.
void fault(std::string_view where) noexcept {
  try {
    std::string text = "Fault: ";
    try {
      throw;
    } catch (const std::exception& error) {
      text += error.what();
    } catch (...) {
      text += "unknown exception";
    }
    text += " in VMR_Schedule.";
    text += where;
    g_log("HVX", G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
  } catch (...) {
  }
}

std::string valve_image(vmr_io::ratio value) {
  // Whole percents, so the entry may show less than the device holds: 0.333 reads "33". This is
  // one reason why read_fields leaves untouched groups alone.
  return std::to_string(std::lround(value.value() * 100.0));
}

template <class Button>
GtkWidget* tool(GtkWidget* box, bool sensitive) {
  GtkWidget* button = Button::gtk_new()->get_widget();
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  gtk_widget_set_sensitive(button, sensitive ? TRUE : FALSE);
  return button;
}

void separator(GtkWidget* box) {
  gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE,
                     0);
}

// The member function is a template argument, so the lambda captures nothing and can serve as a
// plain C callback. Exceptions must not travel through GTK, hence the catch.
template <void (schedule_record::*handler)()>
void connect_clicked(GtkWidget* button, schedule_record* page) {
  g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     try {
                       (static_cast<schedule_record*>(data)->*handler)();
                     } catch (...) {
                       fault("On_Button");
                     }
                   }),
                   page);
}

GtkWidget* caption(const char* text, float x) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), x);
  gtk_label_set_yalign(GTK_LABEL(label), 0.5F);
  return label;
}

GtkWidget* entry(const std::string& text) {
  GtkWidget* field = gtk_entry_new();
  gtk_entry_set_alignment(GTK_ENTRY(field), 0.5F);
  gtk_entry_set_width_chars(GTK_ENTRY(field), 5);
  gtk_entry_set_max_width_chars(GTK_ENTRY(field), 5);
  gtk_entry_set_text(GTK_ENTRY(field), text.c_str());
  return field;
}

std::string text_of(GtkWidget* field) { return gtk_entry_get_text(GTK_ENTRY(field)); }

// Runs when the widget is destroyed, while the record itself lives on until the widget is
// finalized. It leaves the register here, so find_page cannot return a page that is going away.
void on_destroy(GtkWidget*, gpointer data) {
  auto* page = static_cast<schedule_record*>(data);
  page->selection.reset();  // the views still exist here
  if (page->close != nullptr) {
    g_object_unref(page->close);
    page->close = nullptr;
  }
  for (auto item = list.begin(); item != list.end(); ++item) {
    if (item->second == page) {
      list.erase(item);
      break;
    }
  }
}

// Also called by Ctrl+W with null widget and event, so neither may be used here. The record can be
// gone once its page is removed and must not be touched after that.
gboolean on_close(GtkWidget*, GdkEvent*, gpointer data) {
  auto* page = static_cast<schedule_record*>(data);
  try {
    const int number = page->find();
    if (number >= 0 && page->can_close()) {
      // GTK would show the neighbouring tab: the user returns to the page the schedule was
      // opened from, shown before the removal so that only it is switched to.
      const int opener =
          page->opener != nullptr ? gtk_notebook_page_num(page->parent, page->opener) : -1;
      if (opener >= 0 && opener != number &&
          gtk_notebook_get_current_page(page->parent) == number) {
        gtk_notebook_set_current_page(page->parent, opener);
      }
      // The number is asked again, because can_close may have run a dialog with its own main loop,
      // during which tabs can come and go.
      gtk_notebook_remove_page(page->parent, page->find());
    }
  } catch (...) {
    fault("On_Close");
  }
  return FALSE;
}

// Keeps the close mark in the header of the current tab alone. Tabs that are no schedule pages
// have no record and are passed over.
void changed_page(GtkNotebook* notebook, GtkWidget*, guint no, gpointer) {
  try {
    const int count = gtk_notebook_get_n_pages(notebook);
    for (int number = 0; number < count; ++number) {
      schedule page = from_widget(gtk_notebook_get_nth_page(notebook, number));
      if (page == nullptr || page->close == nullptr || page->header == nullptr) continue;
      const bool inside = gtk_widget_get_parent(page->close) == page->header;
      if (number == static_cast<int>(no)) {
        if (!inside) gtk_box_pack_start(GTK_BOX(page->header), page->close, TRUE, TRUE, 0);
        // The clipboard is shared by the pages. A copy made in another tab has to enable Paste
        // here when this one comes to the front.
        page->set_action_buttons();
      } else if (inside) {
        // The page holds its own reference to the close mark, so taking it out of the header does
        // not destroy it.
        gtk_container_remove(GTK_CONTAINER(page->header), page->close);
      }
    }
  } catch (...) {
    fault("Changed_Page");
  }
}

}  // namespace

// Accepts the page's widget as well as its scroller, and gives nullptr for a widget without a
// record.
schedule from_widget(GtkWidget* widget) {
  if (widget == nullptr) return nullptr;
  return static_cast<schedule>(g_object_get_data(G_OBJECT(widget), page_key));
}

schedule_record::schedule_record(GtkNotebook* pages, vmr_rooms_list::rooms_list_record* rooms,
                                 const codec::device_parameters& parameters)
    : rooms(rooms), parameters(parameters) {
  widget = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  // Turns the floating reference into a real one that keeps the widget alive while the page has no
  // parent. configure gives it up after the notebook has taken the page.
  g_object_ref_sink(widget);
  // From here on the widget owns the record and deletes it when it is finalized. Nobody else may
  // delete it.
  g_object_set_data_full(G_OBJECT(widget), page_key, this, [](gpointer data) {
    delete static_cast<schedule_record*>(data);
  });
  model.set_action_buttons = [this] { set_action_buttons(); };
  store_flags flags;
  // The week program goes only when it was edited since the page's thermostat last
  // received it (Send decides, see on_store): a program left as it was is another
  // thermostat's own, never to be overwritten by a Send into the whole room.
  flags.schedule = [this] { return sending.has_value(); };
  // Two separate marks: `changed` stands for the temperatures and the airing time, `valve` for the
  // boost, valve and decalcification fields.
  flags.parameters = [this] { return changed; };
  flags.valve = [this] { return valve; };
  flags.stored = [this] {
    changed = false;
    valve = false;
    // Takes the program that was sent, not the one now shown. Edits made while the sending ran
    // still differ from `held`, and is_sent notices them.
    if (sending) held = *sending;
    sending.reset();
    model.clear_history();
  };
  chain = std::make_unique<store_chain>(*this, std::move(flags), G_OBJECT(widget));
  // The toolbar comes before the days: set_action_buttons uses its buttons without a null test,
  // and loading the days can already call it.
  build_toolbar();
  build_days();
  build_parameters();
  // Taken from the model and not from the parameters, because loading drops points that do not
  // rise in time. Compared with the raw program, an untouched page could look edited.
  held = model.get();

  close = gtk_event_box_new();
  gtk_widget_set_can_default(close, FALSE);
  gtk_widget_set_can_focus(close, FALSE);
  gtk_container_add(GTK_CONTAINER(close), image_cancel_xpm::image());
  gtk_widget_set_events(close, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
  // An own reference, since changed_page takes the mark out of the header and puts it back later.
  // on_destroy releases it.
  g_object_ref_sink(close);
  g_signal_connect(close, "button-press-event", G_CALLBACK(on_close), this);
  // Ctrl+W anywhere in the page closes its tab, as the tab's close mark does (with the same
  // question for unsaved changes); Ctrl+S saves the schedule into a file, as the toolbar's
  // button does, which lies many Tab presses away.
  g_signal_connect(widget, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     // The mask leaves out Caps Lock and Num Lock, and the key is lowered below,
                     // so a lock does not disable the shortcuts. Ctrl together with Shift or Alt
                     // does not match.
                     const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
                     if (modifiers != GDK_CONTROL_MASK) return FALSE;
                     switch (gdk_keyval_to_lower(event->keyval)) {
                       case GDK_KEY_w:
                         on_close(nullptr, nullptr, data);
                         return TRUE;
                       case GDK_KEY_s:
                         static_cast<schedule_record*>(data)->on_save_as();
                         return TRUE;
                       default:
                         return FALSE;
                     }
                   }),
                   this);

  connect_clicked<&schedule_record::on_copy>(copy, this);
  connect_clicked<&schedule_record::on_copy_from>(copy_from, this);
  connect_clicked<&schedule_record::on_cut>(cut, this);
  connect_clicked<&schedule_record::on_delete>(delete_, this);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
  connect_clicked<&schedule_record::on_open>(open, this);
  connect_clicked<&schedule_record::on_paste>(paste, this);
  connect_clicked<&schedule_record::on_redo>(redo, this);
  connect_clicked<&schedule_record::on_save>(save, this);
  connect_clicked<&schedule_record::on_save_as>(save_as, this);
  connect_clicked<&schedule_record::on_select_all>(select_all, this);
  connect_clicked<&schedule_record::on_store>(store, this);
  connect_clicked<&schedule_record::on_undo>(undo, this);
  connect_clicked<&schedule_record::on_erase>(erase, this);

  // The entries were filled above; only now do their edits mark the page.
  const auto on_parameter = +[](GtkWidget*, gpointer data) {
    auto* page = static_cast<schedule_record*>(data);
    page->changed = true;
    page->edited = true;
    page->set_action_buttons();
  };
  const auto on_valve = +[](GtkWidget*, gpointer data) {
    auto* page = static_cast<schedule_record*>(data);
    page->valve = true;
    page->edited = true;
    page->set_action_buttons();
  };
  for (GtkWidget* field : {comfort, eco, max, min, offset, window_open, window_time}) {
    // The airing time exists for radiator thermostats only and is null on other pages.
    if (field != nullptr) g_signal_connect(field, "changed", G_CALLBACK(on_parameter), this);
  }
  for (GtkWidget* field :
       {boost_time, boost_valve, max_valve, valve_offset, decalc_time, decalc_day}) {
    if (field != nullptr) g_signal_connect(field, "changed", G_CALLBACK(on_valve), this);
  }
  set_action_buttons();
  if (once && pages != nullptr) {
    once = false;
    g_signal_connect(pages, "switch-page", G_CALLBACK(changed_page), nullptr);
  }
}

schedule_record::~schedule_record() {
  // Removes the weak pointer. Otherwise GLib would write a null into the freed record when the
  // opener goes.
  set_opener(nullptr);
}

// The opener is held by a weak pointer, which GLib sets to null when that page goes, so on_close
// has just a null to test. The old registration must be removed before the member gets its new
// value.
void schedule_record::set_opener(GtkWidget* page) {
  auto* weak = reinterpret_cast<gpointer*>(&opener);
  if (opener != nullptr) g_object_remove_weak_pointer(G_OBJECT(opener), weak);
  opener = page;
  if (opener != nullptr) g_object_add_weak_pointer(G_OBJECT(opener), weak);
}

void schedule_record::build_toolbar() {
  buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(widget), buttons, FALSE, FALSE, 0);
  using namespace vmr_icon_factory;
  open = tool<open_buttons>(buttons, true);
  save = tool<save_buttons>(buttons, false);
  save_as = tool<save_as_buttons>(buttons, true);
  bool several = false;
  try {
    several = vmr_io::get_thermostats().size() > 1;
  } catch (const errors::status_error&) {
    // No device I/O worker runs: no other thermostat to copy from.
  } catch (...) {
    fault("Gtk_Schedule_New");
  }
  // Decided once, when the page is built: with fewer than two thermostats there is nothing to copy
  // from.
  copy_from = tool<copy_from_buttons>(buttons, several);
  separator(buttons);
  copy = tool<copy_buttons>(buttons, false);
  cut = tool<cut_buttons>(buttons, false);
  paste = tool<paste_buttons>(buttons, false);
  separator(buttons);
  undo = tool<undo_buttons>(buttons, false);
  redo = tool<redo_buttons>(buttons, false);
  delete_ = tool<delete_buttons>(buttons, false);
  erase = tool<erase_buttons>(buttons, false);
  select_all = tool<select_all_buttons>(buttons, false);
  store = tool<set_thermostat_buttons>(buttons, true);
  if (parameters.has_radiator()) {
    // The label is empty until configure fills in the room's name. on_store takes a null check
    // button as a Send to this thermostat alone.
    all_room = gtk_check_button_new_with_label("");
    gtk_box_pack_start(GTK_BOX(buttons), all_room, FALSE, FALSE, 0);
  }
}

// Builds a table per day as a mere view of the model. Edits go from the cell to the model, and the
// model's row_changed writes the result back into the list store, so a refused edit leaves the old
// text standing.
void schedule_record::build_days() {
  schedule = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(widget), schedule, FALSE, FALSE, 0);
  std::array<GtkTreeView*, 7> views{};
  for (std::size_t index = 0; index < 7; ++index) {
    // The handlers below keep this address as their data. That works because `view` is a member
    // array whose elements do not move while the record lives.
    day_view& day = view[index];
    day.day = static_cast<week_day>(index);
    day.parent = this;
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
    gtk_box_pack_start(GTK_BOX(schedule), frame, FALSE, FALSE, 0);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_container_add(GTK_CONTAINER(frame), column);
    day.box = gtk_event_box_new();
    day.title = gtk_label_new(codec::image(day.day, true).c_str());
    gtk_container_add(GTK_CONTAINER(day.box), day.title);
    gtk_widget_set_events(day.box, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
    gtk_box_pack_start(GTK_BOX(column), day.box, FALSE, FALSE, 0);
    GtkWidget* inner = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(inner), GTK_SHADOW_OUT);
    gtk_box_pack_start(GTK_BOX(column), inner, TRUE, TRUE, 0);
    // Columns: row number, until time, temperature, empty mark. The focus functions further down
    // read columns 1 and 3 by number.
    day.list = gtk_list_store_new(4, G_TYPE_INT, G_TYPE_STRING, G_TYPE_DOUBLE, G_TYPE_BOOLEAN);
    day.view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(day.list)));
    // The view keeps the store alive now. day.list is a borrowed pointer from here on, which is
    // why focus_point takes a reference of its own.
    g_object_unref(day.list);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(day.view), GTK_SELECTION_MULTIPLE);
    gtk_container_add(GTK_CONTAINER(inner), GTK_WIDGET(day.view));

    GtkCellRenderer* number = gtk_cell_renderer_text_new();
    g_object_set(number, "xalign", 1.0, nullptr);
    GtkTreeViewColumn* no = gtk_tree_view_column_new_with_attributes("No", number, "text", 0,
                                                                     nullptr);
    gtk_tree_view_append_column(day.view, no);
    GtkCellRenderer* until = gtk_cell_renderer_text_new();
    g_object_set(until, "editable", TRUE, nullptr);
    GtkTreeViewColumn* end = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(end, "Until");
    gtk_tree_view_column_pack_start(end, until, TRUE);
    gtk_tree_view_column_add_attribute(end, until, "text", 1);
    gtk_tree_view_append_column(day.view, end);
    g_signal_connect_after(
        until, "edited",
        G_CALLBACK(+[](GtkCellRendererText*, gchar* path, gchar* text, gpointer data) {
          auto* day = static_cast<day_view*>(data);
          try {
            // The table is flat, so the path text is just the row number counted from zero: "4" is
            // the fifth row.
            const std::size_t row = std::strtoul(path, nullptr, 10);
            day->parent->show(day->parent->model.edited(day->day, row, text), day->day);
          } catch (...) {
            fault("Edited");
          }
        }),
        &day);
    day.cell = gtk::cell_renderer_fixed::gtk_cell_renderer_fixed_record::gtk_new(1);
    // A temperature that is no number is refused with the reason, not dropped silently.
    day.cell->on_refused = [&day](const std::string& text) {
      try {
        edit_outcome outcome;
        outcome.message = refusal{"Wrong set temperature: " + text +
                                      " (a number in 0.0..63.5 is expected)",
                                  "Error input"};
        day.parent->show(outcome, day.day);
      } catch (...) {
        fault("Refused");
      }
    };
    GtkCellRenderer* fixed = day.cell->get_renderer();
    g_object_set(fixed, "mode", GTK_CELL_RENDERER_MODE_EDITABLE, nullptr);
    GtkTreeViewColumn* degrees = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(degrees, "C°");
    gtk_tree_view_column_pack_start(degrees, fixed, FALSE);
    gtk_tree_view_column_add_attribute(degrees, fixed, "value", 2);
    gtk_tree_view_column_add_attribute(degrees, fixed, "empty", 3);
    gtk_tree_view_append_column(day.view, degrees);
    g_signal_connect(fixed, "commit", G_CALLBACK(+[](GtkCellRenderer*, gpointer data) {
                       auto* day = static_cast<day_view*>(data);
                       try {
                         // The signal brings no data; the cell keeps the path and the value of the
                         // edit it has just finished.
                         const std::size_t row =
                             std::strtoul(day->cell->get_path().c_str(), nullptr, 10);
                         day->parent->show(
                             day->parent->model.commit(day->day, row, day->cell->get_value()),
                             day->day);
                       } catch (...) {
                         fault("Commit");
                       }
                     }),
                     &day);
    for (GtkTreeViewColumn* item : {no, end, degrees}) {
      gtk_tree_view_column_set_resizable(item, FALSE);
    }

    day_list& rows = model.list(day.day);
    // The store gets its full number of rows once and keeps them. Edits only rewrite the columns,
    // so a row has the same number here and in the day list.
    for (int row = 1; row <= static_cast<int>(day_rows); ++row) {
      gtk_list_store_insert_with_values(day.list, nullptr, -1, 0, row, 1, "", 2, 0.0, 3, FALSE,
                                        -1);
    }
    // Installed after the store has its rows and before the program is loaded, so that loading
    // fills the table through it.
    rows.row_changed = [&day, &rows](std::size_t number) {
      GtkTreeIter row;
      if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(day.list), &row, nullptr,
                                         static_cast<gint>(number))) {
        return;
      }
      const auto& data = rows.row(number);
      gtk_list_store_set(day.list, &row, 1, data.until.c_str(), 2, data.temperature, 3,
                         data.empty ? TRUE : FALSE, -1);
    };
    for (std::size_t row = 0; row < day_rows; ++row) rows.set_empty(row, false);
    // Loading with set() records no undo step, so a new page starts with an empty history.
    model.set(day.day, parameters.thermostat().schedule[day.day]);
    views[index] = day.view;
  }
  // Created after the loop, because it needs the seven views at once. Copy, Cut and Delete depend
  // on selected rows, while Erase and Select All need just a current day.
  selection = std::make_unique<day_selection>(views, [this](week_day current, bool any) {
    for (GtkWidget* button : {copy, cut, delete_}) {
      if (button != nullptr) gtk_widget_set_sensitive(button, any ? TRUE : FALSE);
    }
    if (erase != nullptr) gtk_widget_set_sensitive(erase, TRUE);
    if (select_all != nullptr) gtk_widget_set_sensitive(select_all, TRUE);
    (void)current;
    paint_titles();
  });
  for (day_view& day : view) {
    g_signal_connect(day.box, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* day = static_cast<day_view*>(data);
                       try {
                         // The selection is gone once the page is being destroyed, so it is tested
                         // before use.
                         if (day->parent->selection) day->parent->selection->on_selection(day->day);
                       } catch (...) {
                         fault("On_Selection");
                       }
                       return FALSE;
                     }),
                     &day);
  }
}

void schedule_record::paint_titles() {
  // The selection's callback leads here, and the pointer is null until its construction has
  // finished.
  if (!selection) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  for (day_view& day : view) {
    gtk_widget_override_background_color(
        day.box, GTK_STATE_FLAG_NORMAL,
        day.day == selection->current() ? &selected : &unselected);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Lays the fields out on a grid. Caption, entry and unit take one column each, so the groups start
// at columns 0, 3, 6, 9 and 12.
void schedule_record::build_parameters() {
  GtkWidget* frame = gtk_frame_new(" Thermostat and valve parameters ");
  gtk_container_set_border_width(GTK_CONTAINER(frame), 3);
  gtk_box_pack_start(GTK_BOX(widget), frame, TRUE, TRUE, 0);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_set_border_width(GTK_CONTAINER(grid), 3);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 3);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 3);
  gtk_container_add(GTK_CONTAINER(frame), grid);
  auto put = [grid](GtkWidget* item, int column, int row, int width = 1) {
    gtk_grid_attach(GTK_GRID(grid), item, column, row, width, 1);
  };
  auto field = [&](const char* text, int column, int row, const std::string& value,
                   const char* unit, const char* tip = nullptr) {
    put(caption(text, 1.0F), column, row);
    GtkWidget* result = entry(value);
    if (tip != nullptr) gtk_widget_set_tooltip_text(result, tip);
    put(result, column + 1, row);
    put(caption(unit, 0.0F), column + 2, row);
    return result;
  };
  const auto& thermostat = parameters.thermostat();
  comfort = field("Comfort", 0, 0, codec::image(thermostat.comfort), "C°");
  eco = field("Eco", 0, 1, codec::image(thermostat.eco), "C°");
  max = field("Maximum", 3, 0, codec::image(thermostat.max), "C°");
  min = field("Minimum", 3, 1, codec::image(thermostat.min), "C°");
  offset = field("Offset", 6, 0, codec::image(thermostat.offset), "C°");
  window_open = field("Airing", 6, 1, codec::image(thermostat.window_open), "C°",
                      "The temperature used when a window in the same room is open");
  // The remaining fields stay null for a thermostat without a radiator valve. Code that uses them
  // has to test the pointers or has_radiator() first.
  if (!parameters.has_radiator()) return;
  const auto& radiator = parameters.radiator();
  window_time = field("Airing time", 6, 2, codec::minutes(radiator.window_time), "min",
                      "The airing time has 5 minutes step. So the minimal positive time is 5.");
  boost_time = field("Boost time", 9, 0, codec::minutes(radiator.boost_time), "min");
  boost_valve = field("Boost valve", 9, 1, valve_image(radiator.boost_valve), "%");
  max_valve = field("Max valve", 12, 0, valve_image(radiator.max_valve), "%");
  valve_offset = field("Valve offset", 12, 1, valve_image(radiator.valve_offset), "%");
  // The caption spans columns 9 to 11, so the day, the time and the unit follow in 12, 13 and 14.
  put(caption("Decalcification", 1.0F), 9, 2, 3);
  decalc_day = gtk_combo_box_text_new();
  // The order of the names matters: the index is the day number that to_items returns and that
  // read_fields casts back to week_day.
  for (const char* day : {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"}) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(decalc_day), day);
  }
  decalc_time = gtk_combo_box_text_new();
  for (int hour = 0; hour < 24; ++hour) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(decalc_time), codec::image2(hour).c_str());
  }
  // The list offers full hours, so a time between them is shown as the nearest one. It is written
  // back only when a valve field was edited.
  const decalcification_items items = to_items(radiator.decalcification);
  gtk_combo_box_set_active(GTK_COMBO_BOX(decalc_day), items.day);
  gtk_combo_box_set_active(GTK_COMBO_BOX(decalc_time), items.hour);
  put(decalc_day, 12, 2);
  put(decalc_time, 13, 2);
  put(caption("hour", 0.0F), 14, 2);
}

int schedule_record::find() const {
  if (parent == nullptr) return -1;
  // The notebook's child is the scroller once there is one, and the widget lies inside it. The
  // result is -1 while the page is not in the notebook, which the cleanup in configure relies on.
  return gtk_notebook_page_num(parent, scroller != nullptr ? scroller : widget);
}

// Derives the buttons from the state of the model, the clipboard and the file name, so it can be
// called at any time after the toolbar exists.
void schedule_record::set_action_buttons() {
  try {
    gtk_widget_set_sensitive(redo, model.data.redo.is_empty() ? FALSE : TRUE);
    if (model.data.undo.is_empty()) {
      gtk_widget_set_sensitive(undo, FALSE);
      if (edited) {
        edited = false;
        // The icons are made by configure, after the constructor has already called this function,
        // hence the null tests.
        if (modified != nullptr) gtk_widget_hide(modified);
        if (intact != nullptr) gtk_widget_show(intact);
      }
    } else {
      gtk_widget_set_sensitive(undo, TRUE);
      if (!edited) {
        edited = true;
        if (modified != nullptr) gtk_widget_show(modified);
        if (intact != nullptr) gtk_widget_hide(intact);
      }
    }
    gtk_widget_set_sensitive(paste, clipboard().length() == 0 ? FALSE : TRUE);
    // Save writes without asking for a name, so it needs a file that is already known.
    gtk_widget_set_sensitive(save, file.empty() ? FALSE : TRUE);
  } catch (...) {
    fault("Set_Action_Buttons");
  }
}

void schedule_record::show(const edit_outcome& outcome, week_day day) {
  if (outcome.message) {
    vmr_trace::say(outcome.message->text, outcome.message->title, "gtk-dialog-error");
  }
  if (outcome.focus) focus_point(day, *outcome.focus, outcome.move);
}

// The cursor cannot move inside the cell's own "edited" or "commit" handler: GTK is still
// ending that edit and would end the next one with it. So the move waits for an idle
// moment of the main loop.
void schedule_record::focus_point(week_day day, const set_point& point, focus_move move) {
  const day_view& target = view[static_cast<std::size_t>(day)];
  if (target.view == nullptr || target.list == nullptr) return;
  // The message carries the point and not its row number. The rows may shift before the message is
  // handled, so the handler searches for the row by its time.
  focus_data data{{target.view, target.list}, point};
  // The page may be closed before the message is handled. These references keep both objects valid
  // until then, and the handler gives them back through focus_references.
  g_object_ref(data.page.view);
  g_object_ref(data.page.list);
  try {
    focus_messages::send(move == focus_move::temperature ? &on_focus_temperature
                                                          : &on_focus_until,
                         data);
  } catch (...) {
    // No handler will run for a message that was not sent, so the references are returned here.
    g_object_unref(data.page.view);
    g_object_unref(data.page.list);
    throw;
  }
}

namespace {

// Gives back the references that the sender of a focus message took.
class focus_references {
public:
  explicit focus_references(focus_view& page) : page_(page) {}
  // A copy would give the same references back twice.
  focus_references(const focus_references&) = delete;
  focus_references& operator=(const focus_references&) = delete;
  ~focus_references() {
    if (page_.view != nullptr) g_object_unref(page_.view);
    if (page_.list != nullptr) g_object_unref(page_.list);
    page_ = {};
  }

private:
  focus_view& page_;
};

// The day's rows as the view shows them. A view destroyed with its page has let go of its
// list; then there is nothing left to move in.
GtkTreeModel* rows_of(const focus_view& page) {
  if (page.view == nullptr || page.list == nullptr) return nullptr;
  GtkTreeModel* rows = gtk_tree_view_get_model(page.view);
  return rows == GTK_TREE_MODEL(page.list) ? rows : nullptr;
}

bool is_empty_row(GtkTreeModel* rows, GtkTreeIter& row) {
  gboolean empty = TRUE;
  gtk_tree_model_get(rows, &row, 3, &empty, -1);
  return empty != FALSE;
}

// The row whose point ends at `time`, looked up as the edit model does: along the filled
// rows, whose until times ascend; an until text that does not parse counts as 00:00.
bool find_row(GtkTreeModel* rows, duration time, gint& number) {
  GtkTreeIter row;
  // Has to follow day_list::find, or the cursor would land on another row than the one edited.
  // With rows 06:00, 22:00 and 24:00 the time 22:00 gives row 1, while 20:00 stops there and gives
  // false.
  number = 0;
  for (gboolean valid = gtk_tree_model_get_iter_first(rows, &row); valid != FALSE;
       valid = gtk_tree_model_iter_next(rows, &row), ++number) {
    if (is_empty_row(rows, row)) return false;
    gchar* text = nullptr;
    // Reading a string column yields a copy that the caller has to free.
    gtk_tree_model_get(rows, &row, 1, &text, -1);
    const std::string until = text != nullptr ? text : "";
    g_free(text);
    // Keeps this zero when the text does not parse, as day_list::get_until does.
    duration value = duration::zero();
    try {
      value = to_duration(until, true);
    } catch (const errors::data_error&) {
    }
    if (time <= value) return time == value;
  }
  return false;
}

void move_cursor(GtkTreeView* view, gint row, gint column, bool edit) {
  GtkTreeViewColumn* target = gtk_tree_view_get_column(view, column);
  if (target == nullptr) return;
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_view_set_cursor(view, path, target, edit ? TRUE : FALSE);
  gtk_tree_path_free(path);
}

}  // namespace

void on_focus_temperature(focus_data& data) {
  try {
    // Declared before the work so that the view and its list outlive the cursor move. The
    // references go back on each way out, an exception included.
    const focus_references release(data.page);
    GtkTreeModel* rows = rows_of(data.page);
    gint number = 0;
    if (rows != nullptr && find_row(rows, data.point.last, number)) {
      // Opens the temperature of the same row for editing, so the user can type it right after the
      // time.
      move_cursor(data.page.view, number, 2, true);
    }
  } catch (...) {
    fault("On_Focus_Temperature");
  }
}

void on_focus_until(focus_data& data) {
  try {
    const focus_references release(data.page);
    GtkTreeModel* rows = rows_of(data.page);
    gint number = 0;
    if (rows == nullptr || !find_row(rows, data.point.last, number)) return;
    GtkTreeIter next;
    // Behind the last row there is nowhere to go, and the cursor stays where it is.
    if (!gtk_tree_model_iter_nth_child(rows, &next, nullptr, number + 1)) return;
    // An empty next row is opened for typing, so a day can be filled from top to bottom with the
    // keyboard. A filled one just gets the cursor.
    move_cursor(data.page.view, number + 1, 1, is_empty_row(rows, next));
  } catch (...) {
    fault("On_Focus_Until");
  }
}

void schedule_record::on_copy() {
  const week_day day = selection->current();
  model.copy(day, selection->selected_rows(day));
  set_action_buttons();
}

void schedule_record::on_cut() {
  const week_day day = selection->current();
  model.cut(day, selection->selected_rows(day));
  // The rows have moved up and the selection would now mark other points, so it is dropped. Paste,
  // Delete and Erase do the same, while Copy leaves the rows as they are and keeps it.
  selection->unselect_current();
}

void schedule_record::on_paste() {
  const week_day day = selection->current();
  model.paste(day, selection->selected_rows(day));
  selection->unselect_current();
}

void schedule_record::on_delete() {
  const week_day day = selection->current();
  model.delete_selected(day, selection->selected_rows(day));
  selection->unselect_current();
}

void schedule_record::on_erase() {
  // Takes the whole current day, whatever rows are selected.
  model.erase(selection->current());
  selection->unselect_current();
}

void schedule_record::on_select_all() {
  selection->select_all(model.list(selection->current()));
}

void schedule_record::on_undo() { model.undo(); }
void schedule_record::on_redo() { model.redo(); }

namespace {

// Both dialogs offer schedule files first and any file second.
void add_schedule_filters(vmr_trace::file_dialog dialog) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
  GtkFileFilter* schedules = gtk_file_filter_new();
  gtk_file_filter_set_name(schedules, vmr_trace::sch_filter_name);
  gtk_file_filter_add_pattern(schedules, "*.sch");
  // The chooser takes over the filter's floating reference, so there is nothing to release here.
  gtk_file_chooser_add_filter(chooser, schedules);
  GtkFileFilter* any = gtk_file_filter_new();
  gtk_file_filter_set_name(any, "Any file");
  gtk_file_filter_add_pattern(any, "*");
  gtk_file_chooser_add_filter(chooser, any);
}

}  // namespace

// Gets the page as a widget and finds the record through it. The dialog does not block, so this
// runs long after on_open has returned.
void on_open_schedule(const std::string& name, GtkWidget* widget) {
  try {
    schedule page = from_widget(widget);
    if (page == nullptr) throw errors::use_error("Not a schedule page");
    file_failure failure;
    // The file is read completely before the model is touched, so a failure leaves the shown
    // program as it was. A success is one undoable step.
    if (!open_schedule(page->model, name, failure)) {
      vmr_trace::say(failure.text, failure.title, "gtk-dialog-error");
      return;
    }
    // Remembered after a successful load only, so that Save cannot write over a file that could
    // not be read.
    page->file = name;
    page->set_action_buttons();
    page->selection->unselect_current();
  } catch (...) {
    fault("On_Open_Schedule");
  }
}

void on_save_as_handler(const std::string& name, GtkWidget* widget) {
  try {
    schedule page = from_widget(widget);
    if (page == nullptr) throw errors::use_error("Not a schedule page");
    file_failure failure;
    // Success clears the undo and redo history and with it the mark of unsaved changes. A failure
    // keeps both.
    if (!save_to_file(page->model, name, failure)) {
      vmr_trace::say(failure.text, failure.title, "gtk-dialog-error");
    }
    page->set_action_buttons();
  } catch (...) {
    fault("On_Save_As");
  }
}

// The dialogs are modal but never block: the handlers run when the user accepts a file.
void schedule_record::on_open() {
  try {
    const vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select schedule file", GTK_FILE_CHOOSER_ACTION_OPEN, &on_open_schedule, widget,
        "Open the selected file", "Close the file selection dialog");
    add_schedule_filters(dialog);
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    fault("On_Open");
  }
}

void schedule_record::on_save() {
  try {
    if (file.empty()) return;
    file_failure failure;
    if (!save_to_file(model, file, failure)) {
      vmr_trace::say(failure.text, failure.title, "gtk-dialog-error");
    }
    set_action_buttons();
  } catch (...) {
    fault("On_Save");
  }
}

void schedule_record::on_save_as() {
  try {
    const vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select or create a schedule file", GTK_FILE_CHOOSER_ACTION_SAVE, &on_save_as_handler,
        widget, "Store into the selected file", "Close the file selection dialog");
    add_schedule_filters(dialog);
    // The file this schedule came from or went to last, else one named after the thermostat.
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
    if (!file.empty() && g_path_is_absolute(file.c_str())) {
      // GLib returns new strings here, which have to be freed on both paths. The folder may have
      // vanished since, so it is checked, while the file name is suggested in either case.
      gchar* folder = g_path_get_dirname(file.c_str());
      gchar* base = g_path_get_basename(file.c_str());
      if (g_file_test(folder, G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, folder);
      }
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(folder);
      g_free(base);
    } else {
      char suggested[32];
      // The device address as at least six hex digits, for example "schedule-00ABCD.sch". That
      // takes 20 characters with the final zero, and even eight digits would fit the buffer.
      std::snprintf(suggested, sizeof suggested, "schedule-%06X.sch",
                    static_cast<unsigned>(key.device.value()));
      vmr_trace::suggest_name(dialog, suggested);
    }
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    fault("On_Save_As");
  }
}

namespace {

// Allocated for one dialog and freed by the signal connection's destroy function, so the response
// handler must not delete it.
struct copy_from_data {
  schedule_record* page;
  GtkTreeView* view;
};

void on_copy_from_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* chosen = static_cast<copy_from_data*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    try {
      GtkTreeSelection* selection = gtk_tree_view_get_selection(chosen->view);
      // The list is null when no row is selected, and then the dialog closes without copying.
      GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
      GtkTreeModel* store = gtk_tree_view_get_model(chosen->view);
      GtkTreeIter row;
      if (rows != nullptr && gtk_tree_model_get_iter(store, &row,
                                                      static_cast<GtkTreePath*>(rows->data))) {
        gchar* address = nullptr;
        gint box = 0;
        gtk_tree_model_get(store, &row, 1, &address, 3, &box, -1);
        const std::string text = address != nullptr ? address : "";
        g_free(address);
        char* end = nullptr;
        const unsigned long device = std::strtoul(text.c_str(), &end, 16);
        // The whole text has to be a hex number of at most 24 bits. "12G" stops at the G and is
        // refused.
        if (!text.empty() && end != nullptr && *end == '\0' && device <= 0xFFFFFF) {
          const vmr_io::device_parameters_data_handles parameters = vmr_io::get_parameters(
              vmr_io::rf_address(static_cast<std::uint32_t>(box)),
              vmr_io::rf_address(static_cast<std::uint32_t>(device)));
          // copy_from itself ignores devices other than radiator thermostats, so its result needs
          // no look here.
          if (parameters.is_valid()) copy_from(chosen->page->model, parameters.ptr()->parameters);
        }
      }
      // Both the list and the paths in it belong to the caller.
      g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    } catch (...) {
      // A thermostat whose configuration is not known yet: nothing is copied.
    }
  }
  // Comes last: destroying the dialog ends the signal connection, which frees `chosen`.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void schedule_record::on_copy_from() {
  GtkWidget* top = vmr_trace::window;
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Select a thermostat to copy from");
  if (top != nullptr && GTK_IS_WINDOW(top)) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The fourth column is not shown. It holds the address of the box, which the response handler
  // needs to ask for the parameters.
  GtkListStore* store = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
                                           G_TYPE_INT);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scrolled), list);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scrolled, TRUE,
                     TRUE, 0);
  int column = 0;
  for (const char* title : {"Name", "Address", "Room"}) {
    GtkTreeViewColumn* item = gtk_tree_view_column_new_with_attributes(
        title, gtk_cell_renderer_text_new(), "text", column, nullptr);
    gtk_tree_view_column_set_resizable(item, column == 1 ? FALSE : TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), item);
    ++column;
  }
  if (rooms != nullptr) rooms->get_thermostats(store, key.device);
  GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_ACCEPT);
  gtk_widget_set_tooltip_text(ok, "Copy the thermostat's week schedule");
  gtk_widget_set_can_default(ok, TRUE);
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_widget_set_tooltip_text(cancel, "Close the selection dialog");
  // OK is offered for exactly one selected row, since one week program is copied.
  g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), "changed",
                   G_CALLBACK(+[](GtkTreeSelection* selection, gpointer button) {
                     gtk_widget_set_sensitive(
                         GTK_WIDGET(button),
                         gtk_tree_selection_count_selected_rows(selection) == 1 ? TRUE : FALSE);
                   }),
                   ok);
  auto* data = new copy_from_data{this, GTK_TREE_VIEW(list)};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_copy_from_response), data,
                        [](gpointer data, GClosure*) { delete static_cast<copy_from_data*>(data); },
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
  // The list gets the height it asks for, up to 300 pixels: a list of 120 stays 120, one of 900
  // gets 300 and scrolls.
  gint height = 0;
  gtk_widget_get_preferred_height(list, nullptr, &height);
  gtk_widget_set_size_request(scrolled, 500, std::min(300, height));
}

// Copies the edited groups of fields into the parameters. An untouched group keeps the values
// received, which the entries may show rounded. On false some fields may already be copied, but
// the marks stay set, so the next Send reads the group again.
bool schedule_record::read_fields() {
  try {
    auto& thermostat = parameters.thermostat();
    if (changed) {
      thermostat.comfort = get_temperature(text_of(comfort), "comfort", 0.0);
      thermostat.eco = get_temperature(text_of(eco), "eco", 0.0);
      thermostat.max = get_temperature(text_of(max), "maximum", 0.0);
      thermostat.min = get_temperature(text_of(min), "minimum", 0.0);
      // The offset is the one temperature that may be negative, down to -3.5.
      thermostat.offset = get_temperature(text_of(offset), "offset", -3.5);
      thermostat.window_open = get_temperature(text_of(window_open), "airing", 0.0);
      if (parameters.has_radiator()) {
        // Rounded up, so that a short positive time does not become zero: 1 gives 5. The boost
        // time below is rounded down instead, so 7 gives 5.
        parameters.radiator().window_time = get_minutes(text_of(window_time), false);
      }
    }
    if (valve && parameters.has_radiator()) {
      auto& radiator = parameters.radiator();
      radiator.boost_time = get_minutes(text_of(boost_time), true);
      radiator.boost_valve = get_ratio(text_of(boost_valve), "boost valve");
      radiator.max_valve = get_ratio(text_of(max_valve), "maximum valve position");
      radiator.valve_offset = get_ratio(text_of(valve_offset), "valve position offset");
      const int day = gtk_combo_box_get_active(GTK_COMBO_BOX(decalc_day));
      const int hour = gtk_combo_box_get_active(GTK_COMBO_BOX(decalc_time));
      // A combo box without a choice returns -1, which must not be cast to a day or an hour.
      if (day < 0 || hour < 0) throw errors::constraint_error("No decalcification selected");
      radiator.decalcification = {static_cast<week_day>(day), std::chrono::hours(hour)};
    }
  } catch (const errors::data_error& error) {
    vmr_trace::say(error.what(), "Parameter field error", "gtk-dialog-error");
    return false;
  }
  return true;
}

// Sends what was edited to this thermostat or to the radiator thermostats of its room. The fields
// are read first, so a wrong entry stops the Send before anything goes out.
void schedule_record::on_store() {
  try {
    parameters.thermostat().schedule = model.get();
    vmr_io::rf_address_sets thermostats;
    if (all_room != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(all_room))) {
      // The rooms list knows the room as it is now, so the one stored in the parameters serves
      // only when there is no list.
      vmr_io::room_id room = parameters.room;
      if (rooms != nullptr) room = rooms->get_room(key.device);
      thermostats = vmr_io::get_radiator_thermostats(key.box, room);
    } else {
      thermostats.insert(key.device);
    }
    if (!read_fields()) return;
    if (thermostats.empty()) {
      vmr_trace::say("There is no radiator thermostat in this room to send the settings to",
                     "Store error", "gtk-dialog-error");
      return;
    }
    // A second Send during a running one is dropped, before `sending` is touched: that member
    // belongs to the running chain.
    if (chain->is_running()) return;
    // A save into a file forgets the undo history but does not reach the thermostat: a
    // program other than the one it holds goes too.
    const week_schedule shown = parameters.thermostat().schedule;
    const bool program = model.is_modified() || shown != held;
    if (!program && !changed && !valve) return;  // nothing to send
    if (program) {
      sending = shown;
    } else {
      // A program left over from a Send that did not complete would otherwise go along with this
      // one, as `sending` decides whether the schedule is stored.
      sending.reset();
    }
    chain->start(key.box, std::move(thermostats), parameters);
  } catch (...) {
    fault("On_Store");
  }
}

void schedule_record::store_configuration(vmr_io::rf_address box, vmr_io::rf_address device,
                                          const vmr_io::elv::device_parameters& record,
                                          vmr_io::store_mode step,
                                          vmr_io::settings_handler_ptr handler) {
  vmr_io::storing_parameters::store_configuration(box, device, record, step, handler);
}

void schedule_record::update_status(vmr_io::rf_address box, bool error, vmr_io::ratio duty,
                                    int slots) {
  // Without a logger the status is dropped.
  if (auto* logger = vmr_database_page::get_logger()) {
    logger->update_status(box, error, duty, slots);
  }
}

void schedule_record::say(const std::string& text, const std::string& title,
                          const std::string& icon) {
  vmr_trace::say(text, title, icon);
}

void schedule_record::set_store_sensitive(bool sensitive) {
  if (store == nullptr) return;
  if (!sensitive) {
    // GTK takes the focus from an insensitive widget and gives it to none: keys such as
    // Ctrl+W would reach no page until the user clicked into one.
    refocus = gtk_widget_is_focus(store) != FALSE;
    gtk_widget_set_sensitive(store, FALSE);
    return;
  }
  gtk_widget_set_sensitive(store, TRUE);
  // The exchange makes the return of the focus happen once per disabling. Enabling the button
  // again later does not pull the focus to it.
  if (!std::exchange(refocus, false)) return;
  GtkWidget* top = gtk_widget_get_toplevel(store);
  // Unless the user has put the focus somewhere meanwhile.
  if (GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == nullptr) {
    gtk_widget_grab_focus(store);
  }
}

// Compares the programs and not the history, so an edit that was undone or typed back counts as
// sent.
bool schedule_record::is_sent() const { return model.get() == held; }

// Asks before a program is lost that was not saved or not sent. With no main window to ask in, or
// when the question itself fails, the tab may close, so the user is not stuck with it.
bool schedule_record::can_close() {
  try {
    const bool unsaved = model.is_modified();
    if (!unsaved && is_sent()) return true;
    GtkWidget* top = vmr_trace::window;
    if (top == nullptr || !GTK_IS_WINDOW(top)) return true;
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Schedule changed");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_widget_realize(dialog);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(content), 3);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 10);
    gtk_box_pack_start(GTK_BOX(box),
                       gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG),
                       TRUE, TRUE, 10);
    // A program saved into a file only is still not in the thermostat.
    GtkWidget* label = gtk_label_new(
        unsaved ? "The thermostat schedule was not saved. Changes will be lost if you close "
                  "the tab. Continue anyway?"
                : "The schedule shown was not sent to the thermostat, which keeps its old "
                  "program if you close the tab. Continue anyway?");
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 10);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Yes", GTK_RESPONSE_YES);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO);
    gtk_widget_show_all(dialog);
    // Blocks in a main loop of its own until the user answers. Closing the dialog window gives
    // neither button's response and so counts as No.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == GTK_RESPONSE_YES;
  } catch (...) {
    fault("Can_Close");
    return true;
  }
}

schedule gtk_schedule_new(GtkNotebook* pages, vmr_rooms_list::rooms_list_record* rooms,
                          const codec::device_parameters& parameters) {
  // The page belongs to its widget, and the widget comes with a reference that the caller has to
  // give up once a container holds it.
  return new schedule_record(pages, rooms, parameters);
}

schedule find_page(vmr_io::rf_address cube, vmr_io::rf_address device) {
  const auto item = list.find(key_type{cube, device});
  return item == list.end() ? nullptr : item->second;
}

// Shows the thermostat's page, opening it first when there is none. There is at most one page per
// box and device address, found through the register.
void configure(GtkNotebook* pages, vmr_rooms_list::rooms_list_record* rooms,
               vmr_io::rf_address cube, const vmr_io::device_parameters_data_handles& data) {
  key_type key{};
  bool registered = false;
  try {
    const vmr_io::device_parameters_data& device = *data.ptr();
    if (!codec::is_thermostat(device.kind_of())) return;
    key = key_type{cube, device.parameters.address};
    GtkWidget* shown = gtk_notebook_get_nth_page(pages, gtk_notebook_get_current_page(pages));
    if (schedule page = find_page(key.box, key.device)) {
      // The page must not become its own opener, or closing it would find no page to return to.
      if (shown != nullptr && shown != page->scroller) page->set_opener(shown);
      gtk_notebook_set_current_page(pages, page->find());
      return;
    }
    schedule page = gtk_schedule_new(pages, rooms, device.parameters);
    GtkWidget* widget = page->widget;
    page->key = key;
    if (page->all_room != nullptr) {
      gtk_button_set_label(GTK_BUTTON(page->all_room),
                           ("into in all thermostats in '" + device.room + "'").c_str());
    }
    // Registered before the tab exists. The flag tells the handler at the end that a failure in
    // between has to undo this.
    list[key] = page;
    registered = true;
    page->header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
    page->intact = gtk_image_new_from_icon_name("text-x-generic", GTK_ICON_SIZE_SMALL_TOOLBAR);
    page->modified = gtk_image_new_from_icon_name("accessories-text-editor",
                                                  GTK_ICON_SIZE_SMALL_TOOLBAR);
    page->name = gtk_label_new(
        (codec::image(device.parameters.address) + " " + device.parameters.name).c_str());
    // The close mark starts in the header, and changed_page takes it out whenever another tab is
    // shown.
    for (GtkWidget* item : {page->intact, page->modified, page->name, page->close}) {
      gtk_box_pack_start(GTK_BOX(page->header), item, TRUE, TRUE, 0);
    }
    page->parent = pages;
    page->set_opener(shown);
    gtk_widget_show_all(page->header);
    // show_all has just made both icons visible, and one of them may show at a time.
    gtk_widget_hide(page->modified);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(page->view[0].view));
    page->selected = gtk::missed::get_background_color(style, GTK_STATE_FLAG_SELECTED);
    page->unselected = gtk::missed::get_background_color(style, GTK_STATE_FLAG_NORMAL);
    // Seven days side by side and the parameters below them are larger than a small
    // screen: the page scrolls, and follows the keyboard focus.
    page->scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(page->scroller), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(page->scroller), widget);
    // With these adjustments the scrolled window follows the focus, so a field reached with Tab
    // comes into sight.
    gtk_container_set_focus_hadjustment(
        GTK_CONTAINER(widget),
        gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(page->scroller)));
    gtk_container_set_focus_vadjustment(
        GTK_CONTAINER(widget),
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(page->scroller)));
    // The notebook's child is the scroller, so from_widget has to find the record there too. No
    // destroy function is given, because the widget already owns the record.
    g_object_set_data(G_OBJECT(page->scroller), page_key, page);
    // Has to come before the switch below: GTK does not switch to a page whose child is not
    // visible.
    gtk_widget_show_all(page->scroller);
    const int number = gtk_notebook_append_page(pages, page->scroller, page->header);
    g_object_unref(widget);  // the notebook holds it now
    gtk_notebook_set_current_page(pages, number);
  } catch (...) {
    // A page that never reached the notebook would stay registered without a tab.
    if (registered) {
      schedule page = find_page(key.box, key.device);
      // A failure after the page was appended leaves it in place, since it has a tab the user can
      // close.
      if (page != nullptr && page->find() < 0) {
        list.erase(key);
        if (page->scroller != nullptr) {
          // The own reference keeps the scroller valid through its destruction, and the local copy
          // is needed because the record may be deleted with it.
          g_object_ref_sink(page->scroller);
          GtkWidget* scroller = page->scroller;
          gtk_widget_destroy(scroller);  // and the page with it
          g_object_unref(scroller);
        } else {
          gtk_widget_destroy(page->widget);
        }
      }
    }
    fault("Configure");
  }
}

void rename(GtkNotebook*, vmr_io::rf_address cube, vmr_io::rf_address device,
            const std::string& name) {
  // The label is missing until configure has made the header, and then there is nothing to rename.
  if (schedule page = find_page(cube, device); page != nullptr && page->name != nullptr) {
    gtk_label_set_text(GTK_LABEL(page->name), (codec::image(device) + " " + name).c_str());
  }
}

// Removes the page without the question that on_close asks, so unsaved edits go with it.
void close(GtkNotebook*, vmr_io::rf_address cube, vmr_io::rf_address device) {
  if (schedule page = find_page(cube, device)) {
    const int number = page->find();
    if (number >= 0) gtk_notebook_remove_page(page->parent, number);
  }
}

// The rooms list opens and closes schedule pages through these two hooks, so it needs no knowledge
// of this unit. They have to be set before a page can be asked for.
void init() {
  vmr_rooms_list::schedule_close = [](GtkNotebook* pages, vmr_io::rf_address cube,
                                      vmr_io::rf_address device) { close(pages, cube, device); };
  vmr_rooms_list::schedule_configure =
      [](GtkNotebook* pages, vmr_rooms_list::rooms_list_record* rooms, vmr_io::rf_address cube,
         const vmr_io::device_parameters_data_handles& data) {
        configure(pages, rooms, cube, data);
      };
}

void reset_page_state() {
  // Lets the next page connect changed_page again, which is meant for a new notebook. On one that
  // still has the handler it would be connected twice.
  once = true;
  reset_unit_state();
}

}  // namespace vmr_schedule
