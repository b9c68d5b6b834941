// The configuration restore page: the rooms view's rows with a "Get from" choice of saved
// thermostat, the parts to restore, and the Cancel, Retry and Start buttons.
#include <gtk/gtk.h>

#include <charconv>
#include <map>
#include <memory>

#include "glib/object.hpp"
#include "gtk/tree_model/extension_store.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_restore.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/style_labels.hpp"

namespace vmr_restore {

// Null until set from elsewhere. While it is null, restore shows the "no topology" label in place
// of the topology page.
topology_page_builder topology_page = nullptr;
status_recorder record_status = nullptr;

namespace {

// Set while the program is loaded: the view's procedure is constant-initialised to null
// before any initialiser runs, so the order of the two units does not matter.
[[maybe_unused]] const bool restore_registered = [] {
  vmr_rooms_list::restore_open = [](GtkNotebook* pages, vmr_rooms_list::rooms_list_record& rooms,
                                    vmr_io::rf_address cube,
                                    const vmr_io::device_parameters_data_sets& thermostats,
                                    const vmr_io::topology_handles& topology) {
    // The returned box is not needed here, as restore has already added the tab to the notebook.
    restore(pages, rooms, cube, thermostats, topology);
  };
  return true;
}();

}  // namespace

namespace {

namespace store = gtk::tree_model::extension_store;
using vmr_rooms_list::rooms_list_record;

// The four added columns follow those of the rooms list, so extension n reads back as column 18 +
// n - 1: state_extension 4 is column 21. Both numberings and the type list given to gtk_new have
// to change together.
constexpr gint source_column = vmr_rooms_list::column_count;  // 18
constexpr gint choice_column = source_column + 1;             // 19
constexpr gint saved_name_column = source_column + 2;         // 20
constexpr gint state_icon_column = source_column + 3;         // 21
// The same columns as the extension store numbers them when they are set.
constexpr int source_extension = 1, choice_extension = 2, saved_name_extension = 3,
              state_extension = 4;

// The key under which the page hangs on its box; parts and choose use it to get from the widget
// back to the page.
constexpr const char* page_key = "vmr-restore-page";

void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(" in VMR_Cube_Configuration." + std::string(name));
  } catch (...) {
  }
}

// GTK hands out a fresh copy of a string column, which has to be freed here. An unset cell comes
// back as null and is returned as an empty string.
std::string model_text(GtkTreeModel* model, GtkTreeIter* iter, gint column) {
  gchar* text = nullptr;
  gtk_tree_model_get(model, iter, column, &text, -1);
  std::string result = text == nullptr ? std::string() : std::string(text);
  g_free(text);
  return result;
}

// Applied to both the rows and the saved records, so a record of either radiator type can be
// restored into a thermostat of the other.
bool radiator_kind(vmr_io::device_type kind) {
  return kind == vmr_io::device_type::radiator_thermostat ||
         kind == vmr_io::device_type::radiator_thermostat_plus;
}

// Takes the text as it is, with no trimming and no upper limit for the address. "00AB12" gives
// 43794; an empty text, or one with anything after the digits, gives nothing.
std::optional<std::uint32_t> hex(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || code != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

// The engine sees the page only as a restore_view with numbered rows. Those numbers point into
// paths_, while the rooms list has iterators of its own, so calls to rooms_ go through
// from_extension and to_extension.
class configuration_page : public restore_view {
public:
  configuration_page(GtkNotebook* pages, GtkNotebook* immediate, rooms_list_record& rooms,
                     vmr_io::rf_address cube, const vmr_io::device_parameters_data_sets& set);
  // Destroying the question runs its "destroy" handler, which writes to this page, so it has to
  // happen while the page still exists. The model reference taken when the list was made is given
  // back last.
  ~configuration_page() override {
    if (confirmation != nullptr) gtk_widget_destroy(confirmation);
    if (list_ != nullptr) g_object_unref(list_->get_model());
  }

  GtkWidget* box = nullptr;
  page_parts widgets{};
  std::unique_ptr<restore_engine> engine;
  GtkWidget* confirmation = nullptr;  // the question of Start while it is asked

  void confirm_start();
  [[nodiscard]] std::size_t to_restore();

  void visit(GtkTreeIter& reference);
  void on_changed(const char* path, GtkTreeIter* chosen);
  void do_cancel();
  int find_page();

  // restore_view
  std::size_t row_count() override;
  std::string state(std::size_t row) override { return text(row, state_icon_column); }
  void set_state(std::size_t row, std::string_view icon) override {
    set(row, state_extension, icon);
  }
  std::string source(std::size_t row) override { return text(row, source_column); }
  void set_source(std::size_t row, std::string_view value) override {
    set(row, source_extension, value);
  }
  void set_saved_name(std::size_t row, std::string_view value) override {
    set(row, saved_name_extension, value);
  }
  // The rooms list understands only its own iterators, so the one from the extended model is
  // converted first.
  vmr_io::rf_address address(std::size_t row) override {
    GtkTreeIter iter = iter_of(row);
    return rooms_.get_address(list_->from_extension(iter));
  }
  std::optional<std::size_t> find(vmr_io::rf_address device) override;
  // Gives the position of the chosen record counted from 1, or 0 when the row has none; the engine
  // then searches by address.
  std::size_t record_index(std::size_t row) override {
    const auto found = chosen_.find(address(row).value());
    return found == chosen_.end() ? 0 : found->second;
  }
  bool schedule_ticked() override { return ticked(widgets.schedule); }
  bool parameters_ticked() override { return ticked(widgets.parameters); }
  bool valve_ticked() override { return ticked(widgets.valve); }
  void set_action(std::string_view value) override {
    gtk_label_set_text(GTK_LABEL(widgets.action), std::string(value).c_str());
  }
  void show_warning(bool shown) override { gtk_widget_set_visible(widgets.warning, shown); }
  void show_error(bool shown) override { gtk_widget_set_visible(widgets.error, shown); }
  void show_start(bool shown) override { gtk_widget_set_visible(widgets.start, shown); }
  void show_retry(bool shown) override { gtk_widget_set_visible(widgets.retry, shown); }
  void set_buttons_sensitive(bool sensitive) override {
    gtk_widget_set_sensitive(widgets.start, sensitive);
    gtk_widget_set_sensitive(widgets.retry, sensitive);
  }
  // Without a recorder the status is dropped and the run goes on.
  void log_status(vmr_io::rf_address cube, bool failed, vmr_io::ratio duty, int slots) override {
    if (record_status != nullptr) record_status(cube, failed, duty, slots);
  }
  GObject* object() override { return G_OBJECT(box); }

private:
  static bool ticked(GtkWidget* check) {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)) != FALSE;
  }
  // Row numbers are good only against the last row_count or find. A number beyond that list, or a
  // path the model no longer has, throws end_error, which the engine's row scans log before going
  // on to the next row.
  GtkTreeIter iter_of(std::size_t row) {
    GtkTreeIter iter{};
    if (row >= paths_.size() ||
        !gtk_tree_model_get_iter_from_string(widgets.list, &iter, paths_[row].c_str())) {
      throw errors::end_error("No row " + std::to_string(row));
    }
    return iter;
  }
  std::string text(std::size_t row, gint column) {
    GtkTreeIter iter = iter_of(row);
    return model_text(widgets.list, &iter, column);
  }
  // Takes the extension's own number, counted from 1, whereas text above takes the full model
  // column.
  void set(std::size_t row, int extension, std::string_view value) {
    list_->set_extension(iter_of(row), extension, value);
  }

  // The outer notebook, in which the whole restore tab sits; Cancel removes the tab from it.
  GtkNotebook* parent_;
  // The inner notebook that holds this page. It serves to recognise the tab in the outer one.
  GtkNotebook* immediate_;
  // Held by reference, so the rooms list record has to outlive the page.
  rooms_list_record& rooms_;
  // The order of this list matters: a record's position, counted from 1, is the index kept in
  // chosen_ and in the third column of the choices, and the engine looks records up by it.
  vmr_io::device_parameters_data_sets parameters_;
  store::gtk_extension_store_record* list_ = nullptr;
  // The path of each row as text, in tree order, as of the last row_count. For a room with two
  // devices followed by another room the list is "0", "0:0", "0:1", "1", so row 2 is "0:1".
  std::vector<std::string> paths_;
  // The saved record index chosen for each thermostat (by its RF address).
  std::map<std::uint32_t, std::size_t> chosen_;
  int selected_ = 0;
};

// Counting also rebuilds paths_, so it has to come before any access by row number. Rows at every
// depth are counted, not just the top level.
std::size_t configuration_page::row_count() {
  paths_.clear();
  gtk_tree_model_foreach(
      widgets.list,
      [](GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer data) -> gboolean {
        gchar* text = gtk_tree_path_to_string(path);
        static_cast<std::vector<std::string>*>(data)->emplace_back(text);
        g_free(text);
        // FALSE keeps the walk going; TRUE would end it after the first row.
        return FALSE;
      },
      &paths_);
  return paths_.size();
}

// Goes from the address to the rooms list's iterator, then to the path in the extended model, then
// to the row number. Nothing is returned when the device is no longer in the list.
std::optional<std::size_t> configuration_page::find(vmr_io::rf_address device) {
  const GtkTreeIter reference = rooms_.find(device);
  if (reference.stamp == 0) return std::nullopt;
  GtkTreeIter iter = list_->to_extension(reference);
  GtkTreePath* path = gtk_tree_model_get_path(widgets.list, &iter);
  gchar* text = gtk_tree_path_to_string(path);
  const std::string wanted = text;
  g_free(text);
  gtk_tree_path_free(path);
  // Refreshes paths_ before the search, so the number returned fits the model as it is now. Row
  // numbers taken earlier may mean other rows after this.
  row_count();
  for (std::size_t row = 0; row < paths_.size(); ++row) {
    if (paths_[row] == wanted) return row;
  }
  return std::nullopt;
}

// Gives one row its starting state. The first radiator record, in list order, that matches by
// address or by name becomes its source and makes the row pending. A radiator row without a match
// keeps the ignore text but can still be given a source by hand.
void configuration_page::visit(GtkTreeIter& reference) {
  const GtkTreeIter row = list_->to_extension(reference);
  const auto kind = rooms_.get_kind(reference);
  list_->set_extension(row, source_extension, ignore);
  if (radiator_kind(kind)) {
    const auto address = hex(rooms_.get_text(reference, vmr_rooms_list::address_column));
    const std::string name = rooms_.get_text(reference, vmr_rooms_list::name_column);
    std::size_t index = 0;
    for (const auto& record : parameters_) {
      // Counted before the kind is checked, so skipped records keep their place: with radiator,
      // wall and radiator records, the last one has index 3. The constructor's loop over the
      // choices counts the same way.
      ++index;
      const auto& saved = record->parameters;
      if (!radiator_kind(saved.kind_of())) continue;
      if ((address && saved.address.value() == *address) || saved.name == name) {
        // A row whose address cannot be read gets no entry here.
        if (address) chosen_[*address] = index;
        list_->set_extension(row, source_extension, vmr_io::elv::image(saved.address));
        list_->set_extension(row, saved_name_extension, saved.name);
        list_->set_extension(row, state_extension, pending_icon);
        ++selected_;
        break;
      }
    }
    // The "Get from" cell takes its visibility from this column, so rows that are not radiator
    // thermostats show no choice.
    list_->set_extension(row, choice_extension, true);
  } else {
    list_->set_extension(row, choice_extension, false);
  }
}

// Applies a pick from the "Get from" list. The path names a row of the shown model, while the
// iterator belongs to the list of choices; the two must not be mixed up.
void configuration_page::on_changed(const char* path, GtkTreeIter* chosen) {
  GtkTreeIter row{};
  if (chosen == nullptr || path == nullptr ||
      !gtk_tree_model_get_iter_from_string(widgets.list, &row, path)) {
    return;
  }
  // Has to be read before the source is overwritten below, as it tells whether the row had a saved
  // thermostat until now.
  const bool had = model_text(widgets.list, &row, source_column) != ignore;
  GtkTreeModel* sources = GTK_TREE_MODEL(widgets.sources);
  const std::string text = model_text(sources, chosen, 0);
  list_->set_extension(row, source_extension, text);
  // The ignore entry has no name set, so picking it empties this column.
  list_->set_extension(row, saved_name_extension, model_text(sources, chosen, 1));
  gint index = 0;
  gtk_tree_model_get(sources, chosen, 2, &index, -1);
  const GtkTreeIter reference = list_->from_extension(row);
  const auto device = hex(rooms_.get_text(reference, vmr_rooms_list::address_column));
  if (device) {
    // Index 0 belongs to the ignore entry. Its old choice is erased, so that record_index does not
    // go on giving a record the row no longer shows.
    if (index > 0) {
      chosen_[*device] = static_cast<std::size_t>(index);
    } else {
      chosen_.erase(*device);
    }
  }
  // The state icon changes only when a row gains or loses its source. Switching from one saved
  // thermostat to another keeps the icon, so a failed row stays failed until Retry.
  if (text == ignore) {
    if (had) {
      --selected_;
      list_->set_extension(row, state_extension, "");
    }
  } else if (!had) {
    ++selected_;
    list_->set_extension(row, state_extension, pending_icon);
  }
}

// Searched anew each time, because the position of a tab changes when tabs before it are added or
// removed. Gives -1 when the tab is not there.
int configuration_page::find_page() {
  const int count = gtk_notebook_get_n_pages(parent_);
  for (int index = 0; index < count; ++index) {
    if (gtk_notebook_get_nth_page(parent_, index) == GTK_WIDGET(immediate_)) return index;
  }
  return -1;
}

// Counts what Start would work on. Failed rows are left out, since they become pending again only
// through Retry or a new choice.
std::size_t configuration_page::to_restore() {
  std::size_t count = 0;
  const std::size_t rows = row_count();
  for (std::size_t row = 0; row < rows; ++row) {
    if (state(row) == pending_icon && source(row) != ignore) ++count;
  }
  return count;
}

// A run rewrites every thermostat given a saved one, over the radio: Start asks first. The
// question does not wait in a loop of its own; its answer comes through "response".
void configuration_page::confirm_start() {
  // One question at a time: a further click on Start brings the open one to the front.
  if (confirmation != nullptr) {
    gtk_window_present(GTK_WINDOW(confirmation));
    return;
  }
  if (engine->outstanding()) return;
  // Used for the wording only. The engine looks for pending rows itself once the answer comes, so
  // changes made while the question is open still count.
  const std::size_t count = to_restore();
  // For a widget outside any window GTK returns the topmost widget it finds, which need not be a
  // window, hence the check before it is used as parent.
  GtkWidget* top = gtk_widget_get_toplevel(box);
  confirmation = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                        GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                        GTK_BUTTONS_NONE, "Restore %zu %s from the backup?", count,
                                        count == 1 ? "thermostat" : "thermostats");
  gtk_window_set_title(GTK_WINDOW(confirmation), "Restore thermostats");
  constexpr const char* consequence =
      "The ticked parts of every thermostat given a saved configuration are rewritten, which "
      "takes much of the cube's radio time. What the thermostats hold now is lost.";
  // Passed through "%s" so that a percent sign in the text would not be read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(confirmation), "%s", consequence);
  vmr_trace::name_box(confirmation, nullptr, "Restore thermostats",
                      "Restore " + std::to_string(count) +
                          (count == 1 ? " thermostat" : " thermostats") +
                          " from the backup? " + consequence);
  gtk_dialog_add_buttons(GTK_DIALOG(confirmation), "_Cancel", GTK_RESPONSE_CANCEL, "_Restore",
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter gives Cancel, so a stray key press does not start overwriting thermostats.
  gtk_dialog_set_default_response(GTK_DIALOG(confirmation), GTK_RESPONSE_CANCEL);
  // Closed with its window or by the page's end too: the page forgets it whatever closes it.
  g_signal_connect(confirmation, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<configuration_page*>(data)->confirmation = nullptr;
                   }),
                   this);
  g_signal_connect(confirmation, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     auto* page = static_cast<configuration_page*>(data);
                     // Destroyed for every answer and before the run starts. This also clears the
                     // confirmation pointer, so the next click on Start can ask again.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     if (response == GTK_RESPONSE_ACCEPT) page->engine->on_restore();
                   }),
                   this);
  gtk_widget_show_all(confirmation);
}

// Removing the tab may drop the last reference to the box, and with it delete this page. The
// pending mark is therefore cleared first, and nothing may touch the page after the removal.
void configuration_page::do_cancel() {
  rooms_.set_pending_restore(false);
  int index = -1;
  try {
    index = find_page();
  } catch (...) {
    log_fault("Find_Page");
  }
  // With the tab not found nothing is removed; -1 passed on to GTK would mean the last page, which
  // may be another one.
  if (index >= 0) gtk_notebook_remove_page(parent_, index);
}

configuration_page* page_of(gpointer data) { return static_cast<configuration_page*>(data); }

GtkWidget* check(const char* label, const char* tip) {
  GtkWidget* button = gtk_check_button_new_with_label(label);
  gtk_widget_set_tooltip_text(button, tip);
  // Parts start out ticked, so a run restores all three unless the user takes some out.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  return button;
}

GtkWidget* sign(const char* icon, const char* tip) {
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_tooltip_text(image, tip);
  return image;
}

// The order of building matters: the choices and the extended list come before the walk that fills
// the rows, the engine comes after the widgets it drives, and the signals are connected once the
// engine exists.
configuration_page::configuration_page(GtkNotebook* pages, GtkNotebook* immediate,
                                       rooms_list_record& rooms, vmr_io::rf_address cube,
                                       const vmr_io::device_parameters_data_sets& set)
    : parent_(pages), immediate_(immediate), rooms_(rooms), parameters_(set) {
  box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  widgets.cancel = vmr_icon_factory::cancel_restore_buttons::gtk_new()->get_widget();
  widgets.retry = vmr_icon_factory::retry_restore_buttons::gtk_new()->get_widget();
  widgets.start = vmr_icon_factory::start_restore_buttons::gtk_new()->get_widget();
  for (GtkWidget* button : {widgets.cancel, widgets.retry, widgets.start}) {
    gtk_box_pack_start(GTK_BOX(bar), button, FALSE, FALSE, 0);
  }
  // Beside the buttons, where it shows at any height of the window.
  widgets.action = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(widgets.action), 0.0F);
  // A long message is cut off with dots instead of forcing the window to grow.
  gtk_label_set_ellipsize(GTK_LABEL(widgets.action), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(bar), widgets.action, TRUE, TRUE, 6);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);

  GtkWidget* frame = gtk_frame_new(" Parameters to restore ");
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
  gtk_container_set_border_width(GTK_CONTAINER(frame), 3);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* checks = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  widgets.schedule = check("Schedule",
                           "This option restores the schedules of the thermostats from the "
                           "backup. Note that this operation is very radio traffic consuming.");
  widgets.parameters = check("Thermostat parameters",
                             "This option restores the parameters of the thermostats from the "
                             "backup. It does not include the schedule and valve settings.");
  widgets.valve = check("Valve parameters",
                        "This option restores the thermostats valve settings from the backup. "
                        "It does not include the schedule and parameters.");
  for (GtkWidget* c : {widgets.schedule, widgets.parameters, widgets.valve}) {
    gtk_box_pack_start(GTK_BOX(checks), c, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(row), checks, TRUE, TRUE, 0);
  widgets.warning =
      sign("dialog-warning",
           "The radio traffic is close to its limit. This may lead to a delay or failure for "
           "the operation to complete because the cube will wait for the radio band to become "
           "available again.");
  widgets.error =
      sign("dialog-error",
           "The last upload operation failed. It is either because the radio band limit has "
           "been reached or the device is in an erroneus state. In the former case you may try "
           "to upload remaining configurations into thermostats later ");
  gtk_box_pack_start(GTK_BOX(row), widgets.warning, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), widgets.error, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(frame), row);
  gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);

  // Only radiator thermostat records can be restored into a radiator thermostat; the third
  // column keeps each choice's record index.
  widgets.sources = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  GtkTreeIter source{};
  // The first choice is to ignore the row. It carries index 0, which no record has, and leaves the
  // name column unset.
  gtk_list_store_append(widgets.sources, &source);
  gtk_list_store_set(widgets.sources, &source, 0, std::string(ignore).c_str(), 2, 0, -1);
  gint index = 0;
  for (const auto& record : parameters_) {
    ++index;
    if (!radiator_kind(record->parameters.kind_of())) continue;
    gtk_list_store_append(widgets.sources, &source);
    gtk_list_store_set(widgets.sources, &source, 0,
                       vmr_io::elv::image(record->parameters.address).c_str(), 1,
                       record->parameters.name.c_str(), 2, index, -1);
  }

  // The types stand in the order of the extension numbers: source text, choice flag, saved name,
  // state icon.
  list_ = store::gtk_extension_store_record::gtk_new(
      GTK_TREE_MODEL(rooms_.get_list()),
      {G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING, G_TYPE_STRING});
  widgets.list = list_->get_model();
  GtkTreeModel* reference = GTK_TREE_MODEL(rooms_.get_list());
  // Walks the rooms list itself and not the extended model, because visit expects the iterators of
  // the rooms list.
  gtk_tree_model_foreach(
      reference,
      [](GtkTreeModel*, GtkTreePath*, GtkTreeIter* iter, gpointer data) -> gboolean {
        // An exception must not pass through GTK's C code. A row that fails is logged and the walk
        // goes on with the next.
        try {
          static_cast<configuration_page*>(data)->visit(*iter);
        } catch (...) {
          log_fault("Visit");
        }
        return FALSE;
      },
      this);

  GtkWidget* view = gtk_tree_view_new_with_model(widgets.list);
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, "Name");
  GtkCellRenderer* cell = gtk_cell_renderer_pixbuf_new();
  gtk_tree_view_column_pack_start(column, cell, FALSE);
  gtk_tree_view_column_add_attribute(column, cell, "pixbuf", vmr_rooms_list::icon_column);
  cell = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, cell, TRUE);
  gtk_tree_view_column_add_attribute(column, cell, "text", vmr_rooms_list::name_column);
  cell = gtk_cell_renderer_progress_new();
  gtk_tree_view_column_pack_start(column, cell, FALSE);
  gtk_tree_view_column_add_attribute(column, cell, "value", vmr_rooms_list::progress_column);
  // The progress bar is shown on cube rows and hidden on the others. The kind is known to the
  // rooms list, so the iterator is converted first.
  gtk_tree_view_column_set_cell_data_func(
      column, cell,
      [](GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel*, GtkTreeIter* iter,
         gpointer data) {
        try {
          auto* page = page_of(data);
          const GtkTreeIter reference = page->list_->from_extension(*iter);
          gtk_cell_renderer_set_visible(
              renderer, page->rooms_.get_kind(reference) == vmr_io::device_type::cube);
        } catch (...) {
          log_fault("Link_Cell_Data");
        }
      },
      this, nullptr);
  gtk_tree_view_column_set_resizable(column, TRUE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  const auto text_column = [view](const char* title, gint data, bool resizable) {
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* c =
        gtk_tree_view_column_new_with_attributes(title, renderer, "text", data, nullptr);
    gtk_tree_view_column_set_resizable(c, resizable ? TRUE : FALSE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
  };
  text_column("Address", vmr_rooms_list::address_column, false);
  text_column("Serial No", vmr_rooms_list::serial_column, false);
  cell = gtk_cell_renderer_combo_new();
  // The cell has to be editable for the list to open, and without an entry the user can pick saved
  // thermostats but not type an address.
  g_object_set(cell, "model", widgets.sources, "text-column", 0, "has-entry", FALSE, "editable",
               TRUE, nullptr);
  g_object_unref(widgets.sources);  // the renderer keeps it
  column = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(column, "Get from");
  gtk_tree_view_column_pack_start(column, cell, FALSE);
  gtk_tree_view_column_add_attribute(column, cell, "text", source_column);
  gtk_tree_view_column_add_attribute(column, cell, "visible", choice_column);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  // The renderer reports the pick but does not write it into the model; on_changed does that.
  g_signal_connect(cell, "changed",
                   G_CALLBACK(+[](GtkCellRendererCombo*, gchar* path, GtkTreeIter* chosen,
                                  gpointer data) {
                     try {
                       page_of(data)->on_changed(path, chosen);
                     } catch (...) {
                       log_fault("On_Changed");
                     }
                   }),
                   this);
  text_column("Saved thermostat's name", saved_name_column, true);
  cell = gtk_cell_renderer_pixbuf_new();
  column = gtk_tree_view_column_new_with_attributes("", cell, "icon-name", state_icon_column,
                                                    nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);

  gtk_container_add(GTK_CONTAINER(scroll), view);
  // Expanded before it is measured, as collapsed rows would not count towards the natural height.
  gtk_tree_view_expand_all(GTK_TREE_VIEW(view));
  gtk_tree_view_columns_autosize(GTK_TREE_VIEW(view));
  GtkRequisition natural{};
  gtk_widget_get_preferred_size(view, nullptr, &natural);
  // Asks for the natural size up to 500 by 300: a list of 640 by 220 asks for 500 by 220, one of
  // 420 by 900 for 420 by 300. Taller lists scroll.
  gtk_widget_set_size_request(scroll, std::min(natural.width, 500),
                              std::min(natural.height, 300));

  engine = std::make_unique<restore_engine>(*this, cube, parameters_);
  g_signal_connect(widgets.start, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     try {
                       page_of(data)->confirm_start();
                     } catch (...) {
                       log_fault("On_Start");
                     }
                   }),
                   this);
  // Retry goes straight to the engine without a question. The method is noexcept, so no handler is
  // needed around it.
  g_signal_connect(widgets.retry, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     page_of(data)->engine->on_retry();
                   }),
                   this);
  g_signal_connect(widgets.cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     try {
                       page_of(data)->do_cancel();
                     } catch (...) {
                       log_fault("On_Cancel");
                     }
                   }),
                   this);
  // The page lives as long as its box.
  g_object_set_data_full(G_OBJECT(box), page_key, this,
                         [](gpointer data) { delete page_of(data); });
  // Set as the last step, once the page is complete; do_cancel clears it.
  rooms_.set_pending_restore(true);
}

GtkWidget* tab(vmr_trace::gtk_style_label_kind kind, std::string_view suffix, bool turned) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  GtkWidget* label = vmr_trace::gtk_style_label_new(kind, suffix)->get_widget();
  // The inner notebook has its tabs on the left, where labels turned upright keep the strip
  // narrow.
  if (turned) gtk_label_set_angle(GTK_LABEL(label), 90);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  // Tab labels are not reached by show_all on the notebook, so they are shown here.
  gtk_widget_show_all(box);
  return box;
}

}  // namespace

// Builds an inner notebook with the topology and configuration pages and adds it to the given one
// as a single tab. Any exception is logged and gives null.
GtkWidget* restore(GtkNotebook* pages, vmr_rooms_list::rooms_list_record& rooms,
                   vmr_io::rf_address cube, const vmr_io::device_parameters_data_sets& thermostats,
                   const vmr_io::topology_handles& topology) noexcept {
  try {
    GtkWidget* configuration = gtk_notebook_new();
    gtk_notebook_set_tab_pos(GTK_NOTEBOOK(configuration), GTK_POS_LEFT);
    atk_object_set_name(gtk_widget_get_accessible(configuration), "Saved configuration");
    GtkWidget* topology_page_widget = nullptr;
    // Both are needed: a saved topology to show and a builder that can show it.
    if (topology.is_valid() && topology_page != nullptr) {
      topology_page_widget =
          topology_page(pages, GTK_NOTEBOOK(configuration), rooms, cube, topology);
    }
    GtkWidget* first = tab(vmr_trace::gtk_style_label_kind::topology_label, {}, true);
    if (topology_page_widget != nullptr) {
      gtk_notebook_append_page(GTK_NOTEBOOK(configuration), topology_page_widget, first);
    } else {
      GtkWidget* label =
          vmr_trace::gtk_style_label_new(vmr_trace::gtk_style_label_kind::no_topology_label)
              ->get_widget();
      gtk_widget_show(label);
      gtk_notebook_append_page(GTK_NOTEBOOK(configuration), label, first);
    }
    // Not deleted here: the constructor ties the page to its box, which deletes it when the box
    // goes.
    auto* page = new configuration_page(pages, GTK_NOTEBOOK(configuration), rooms, cube,
                                        thermostats);
    gtk_notebook_append_page(GTK_NOTEBOOK(configuration), page->box,
                             tab(vmr_trace::gtk_style_label_kind::configuration_label, {}, true));
    GtkWidget* third =
        tab(vmr_trace::gtk_style_label_kind::restore_label, vmr_io::elv::image(cube), false);
    // Comes before the hiding below, as it would bring the signs and Retry back. It also has to
    // precede the switch to the new tab, because GTK does not switch to a page whose widget is
    // hidden.
    gtk_widget_show_all(configuration);
    page->show_warning(false);
    page->show_error(false);
    page->show_retry(false);
    const int index = gtk_notebook_append_page(pages, configuration, third);
    gtk_notebook_set_current_page(pages, index);
    // The tab opens with the keyboard in it, on its first control, as a user (and a screen
    // reader) expects of what just opened; the focus would otherwise stay where the file
    // dialog left it, on nothing.
    gtk_widget_child_focus(configuration, GTK_DIR_TAB_FORWARD);
    // Returns the configuration page's box and not the whole tab, since parts and choose find the
    // page through it.
    return page->box;
  } catch (...) {
    log_fault("Restore");
    return nullptr;
  }
}

// A null box, or one without a page, gives an empty set of parts. The pointers are borrowed and
// hold only as long as the page does.
page_parts parts(GtkWidget* box) {
  auto* page = box == nullptr ? nullptr
                              : static_cast<configuration_page*>(
                                    g_object_get_data(G_OBJECT(box), page_key));
  return page == nullptr ? page_parts{} : page->widgets;
}

// Does what a pick in the "Get from" cell does. The source is a position in the list of choices,
// not a record index: 0 is the ignore entry, and with radiator, wall and radiator records position
// 2 is record 3. A position past the end changes nothing.
void choose(GtkWidget* box, const char* path, int source) {
  auto* page = static_cast<configuration_page*>(g_object_get_data(G_OBJECT(box), page_key));
  GtkTreeIter chosen{};
  if (page != nullptr &&
      gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(page->widgets.sources), &chosen, nullptr,
                                    source)) {
    page->on_changed(path, &chosen);
  }
}

}  // namespace vmr_restore
