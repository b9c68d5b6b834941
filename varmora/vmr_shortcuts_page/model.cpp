// The shortcuts in memory and in the settings, the page's store, the widget lookups, the
// loading of a thermostat's stored actions and the run of a shortcut.
#include <cmath>
#include <limits>

#include "gtk/generic_style_button.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "textora/errors.hpp"
#include "textora/float_edit.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_shortcuts_page.hpp"

namespace vmr_shortcuts_page {

namespace keys = gtk::recent_manager_keys;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

constexpr long long nanoseconds_per_hour = 3600LL * 1000000000LL;

}  // namespace

std::string duration_image(duration value) {
  long long ns = value.count();
  std::string result;
  if (ns < 0) {
    result = "-";
    ns = -ns;
  }
  long long whole = ns / nanoseconds_per_hour;
  // The remainder in units of 1e-13 hours, rounded: remainder × 10^13 / 3.6e12 = × 25 / 9.
  long long fraction = ((ns % nanoseconds_per_hour) * 50 + 9) / 18;
  if (fraction >= 10000000000000LL) {
    ++whole;
    fraction -= 10000000000000LL;
  }
  result += std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 13 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    result += "." + digits;
  }
  return result;
}

namespace {

bool is_thermostat_kind(elv::device_type kind) {
  return kind == elv::device_type::radiator_thermostat ||
         kind == elv::device_type::radiator_thermostat_plus ||
         kind == elv::device_type::wall_thermostat;
}

}  // namespace

std::string where(std::string_view name) {
  return " in VMR_Shortcuts_Page." + std::string(name);
}

std::string get_prefix(int no, rf_address address) {
  return "shortcut" + std::to_string(no) + "#" + elv::image(address) + "#";
}

namespace {

// A decimal number as the settings hold it: blanks around it, an optional sign, digits, and
// optionally '.' and more digits (at least one digit in all).
struct decimal_text {
  bool negative = false;
  long long whole = 0;
  std::string_view fraction;  // the digits after '.'
};

// The whole part stops growing at `whole_limit`, far beyond every limit the callers hold
// values in, so that their clamping takes over.
std::optional<decimal_text> read_decimal(std::string_view text, long long whole_limit) {
  text = trimmed(text);
  std::size_t pointer = 0;
  decimal_text number;
  if (pointer < text.size() && (text[pointer] == '+' || text[pointer] == '-')) {
    number.negative = text[pointer] == '-';
    ++pointer;
  }
  const auto digit = [&] { return pointer < text.size() && text[pointer] >= '0' && text[pointer] <= '9'; };
  std::size_t digits = 0;
  while (digit()) {
    if (number.whole < whole_limit) number.whole = number.whole * 10 + (text[pointer] - '0');
    ++pointer;
    ++digits;
  }
  if (pointer < text.size() && text[pointer] == '.') {
    const std::size_t first = ++pointer;
    while (digit()) ++pointer;
    number.fraction = text.substr(first, pointer - first);
    digits += number.fraction.size();
  }
  if (digits == 0 || pointer != text.size()) return std::nullopt;
  return number;
}

// Any number the text library's float reader takes, the whole text, held in -limit .. limit.
std::optional<double> read_real(std::string_view text, double limit) {
  try {
    return textora::floats64::value(text, 10, -limit, limit, true, true);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<long long> read_tenths(std::string_view text) {
  const std::optional<decimal_text> number = read_decimal(text, 100000000000LL);
  if (!number) {
    // Another form of number ("7e1"): the text library's reader, held far beyond the set
    // points so that the caller's clamping takes over.
    const std::optional<double> degrees = read_real(text, 1e10);
    if (!degrees) return std::nullopt;
    return std::llround(*degrees * 10.0);
  }
  const std::string_view fraction = number->fraction;
  const int tenth = fraction.empty() ? 0 : fraction[0] - '0';
  const bool round_up = fraction.size() > 1 && fraction[1] >= '5';
  const long long tenths = number->whole * 10 + tenth + (round_up ? 1 : 0);
  return number->negative ? -tenths : tenths;
}

std::optional<duration> read_duration(std::string_view text) {
  // The whole part is capped far beyond the longest vacation.
  const std::optional<decimal_text> number = read_decimal(text, 100000000LL);
  if (!number) {
    // Another form of number ("1e3"): the text library's reader, held within what a
    // duration holds and far beyond the longest vacation.
    const std::optional<double> hours = read_real(text, 1e6);
    if (!hours) return std::nullopt;
    return to_duration(*hours);
  }
  __int128 fraction = 0;
  __int128 scale = 1;
  for (const char c : number->fraction.substr(0, 18)) {
    fraction = fraction * 10 + (c - '0');
    scale *= 10;
  }
  // Rounded to the nearest nanosecond, halves away from zero.
  const __int128 ns = static_cast<__int128>(number->whole) * nanoseconds_per_hour +
                      (fraction * nanoseconds_per_hour * 2 + scale) / (scale * 2);
  const long long count = static_cast<long long>(ns);
  return duration(number->negative ? -count : count);
}

centigrade to_set_point(double degrees) {
  if (std::isnan(degrees)) degrees = first_t;
  return centigrade(std::max(first_t, std::min(last_t, degrees)));
}

centigrade restore_temperature(std::string_view prefix) {
  const std::string text = keys::restore(std::string(prefix) + "temperature", "");
  long long tenths = 190;
  if (!text.empty()) {
    if (const std::optional<long long> read = read_tenths(text)) tenths = *read;
  }
  tenths = std::max(0LL, std::min(635LL, tenths));
  return centigrade::from_tenths(static_cast<long>(tenths));
}

duration restore_duration(std::string_view prefix) {
  const std::string text = keys::restore(std::string(prefix) + "duration", "");
  const duration first = to_duration(first_time);
  const duration last = to_duration(last_time);
  duration value = to_duration(default_time);
  if (!text.empty()) {
    if (const std::optional<duration> read = read_duration(text)) value = *read;
  }
  return std::max(first, std::min(last, value));
}

duration to_duration(double hours) {
  const double nanoseconds = std::round(hours * static_cast<double>(nanoseconds_per_hour));
  if (!(nanoseconds > -9.2e18 && nanoseconds < 9.2e18)) {
    throw errors::constraint_error("Duration out of range");
  }
  return duration(static_cast<duration::rep>(nanoseconds));
}

double to_hours(duration value) {
  return static_cast<double>(value.count()) / static_cast<double>(nanoseconds_per_hour);
}

// ---------------------------------------------------------------------------------------
// The store

shortcut_store_record* shortcut_store_record::gtk_new(GtkTreeModel* reference,
                                                      int shortcut_count) {
  std::vector<GType> types;
  for (int no = 1; no <= shortcut_count; ++no) {
    types.insert(types.end(),
                 {G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_DOUBLE, G_TYPE_BOOLEAN, G_TYPE_DOUBLE});
  }
  auto* store = new shortcut_store_record();
  try {
    store->initialize(reference, types);
  } catch (...) {
    if (store->get_object() != nullptr) {
      store->unref();
    } else {
      delete store;
    }
    throw;
  }
  return store;
}

void shortcut_store_record::changed(GtkTreePath*, const GtkTreeIter&) {}

double shortcut_store_record::get(const GtkTreeIter& row, int column, double first, double last) {
  double value = 0.0;
  gtk_tree_model_get(model(), const_cast<GtkTreeIter*>(&row), reference_columns - 1 + column,
                     &value, -1);
  if (std::isnan(value)) value = first;
  return std::max(first, std::min(last, value));
}

void shortcut_store_record::set(const GtkTreeIter& row, int column, double value) {
  GValue cell = G_VALUE_INIT;
  g_value_init(&cell, G_TYPE_DOUBLE);
  g_value_set_double(&cell, value);
  set_extension(row, column, &cell);
  g_value_unset(&cell);
}

void shortcut_store_record::touch(const GtkTreeIter& row) {
  GtkTreePath* path = gtk_tree_model_get_path(model(), const_cast<GtkTreeIter*>(&row));
  if (path == nullptr) return;
  gtk_tree_model_row_changed(model(), path, const_cast<GtkTreeIter*>(&row));
  gtk_tree_path_free(path);
}

// ---------------------------------------------------------------------------------------
// The page's model operations

vmr_shortcuts_record::vmr_shortcuts_record(int count)
    : shorcut_count(count),
      button(static_cast<std::size_t>(count) + 1, nullptr),
      combo(static_cast<std::size_t>(count) + 1, nullptr),
      temperature(static_cast<std::size_t>(count) + 1, nullptr),
      timeout(static_cast<std::size_t>(count) + 1, nullptr),
      shortcuts(static_cast<std::size_t>(count) + 1),
      entries(static_cast<std::size_t>(count) + 1, nullptr) {
  if (count < 1) throw errors::constraint_error("Shortcut count must be positive");
}

void vmr_shortcuts_record::store_shortcut(int no, const shortcut_target& key,
                                          const shortcut_action& action) {
  const std::string prefix = get_prefix(no, key.thermostat);
  const std::string name = vmr_io::to_string(action.mode);
  switch (action.mode) {
    case shortcut_mode::unchanged_shortcut:
      keys::delete_(prefix + "mode");
      keys::delete_(prefix + "duration");
      keys::delete_(prefix + "temperature");
      break;
    case shortcut_mode::automatic_with_temperature_shortcut:
      keys::store(prefix + "mode", name);
      keys::store(prefix + "temperature", elv::image(action.automatic_temperature));
      break;
    case shortcut_mode::manual_shortcut:
      keys::store(prefix + "mode", name);
      keys::store(prefix + "temperature", elv::image(action.manual_temperature));
      break;
    case shortcut_mode::vacation_shortcut:
      keys::store(prefix + "mode", name);
      keys::store(prefix + "temperature", elv::image(action.vacation_temperature));
      keys::store(prefix + "duration", duration_image(action.vacation_time));
      break;
    default:
      keys::store(prefix + "mode", name);
      break;
  }
}

shortcut_target vmr_shortcuts_record::get_key(const GtkTreeIter& row) {
  const GtkTreeIter reference = store->from_extension(row);
  return {rooms->get_cube(reference), rooms->get_address(reference)};
}

shortcut_mode vmr_shortcuts_record::get_mode(const GtkTreeIter& row, int no) {
  gchar* text = nullptr;
  gtk_tree_model_get(store->model(), const_cast<GtkTreeIter*>(&row), store_column(no, mode_name),
                     &text, -1);
  const shortcut_mode mode = vmr_io::from_string(text == nullptr ? "" : text);
  g_free(text);
  return mode;
}

namespace {

template <class Element, class Widget>
int index_of(const std::vector<Element>& array, Widget* widget) {
  for (std::size_t index = 1; index < array.size(); ++index) {
    if (array[index] != nullptr && static_cast<const void*>(array[index]) ==
                                       static_cast<const void*>(widget)) {
      return static_cast<int>(index);
    }
  }
  return 0;
}

}  // namespace

int vmr_shortcuts_record::button_to_no(GtkWidget* widget) const { return index_of(button, widget); }
int vmr_shortcuts_record::combo_to_no(GtkCellRenderer* cell) const { return index_of(combo, cell); }
int vmr_shortcuts_record::entry_to_no(GtkWidget* widget) const { return index_of(entries, widget); }

int vmr_shortcuts_record::temperature_to_no(GtkCellRenderer* cell) const {
  for (int no = 1; no <= shorcut_count; ++no) {
    if (temperature[no] != nullptr && temperature[no]->get_renderer() == cell) return no;
  }
  return 0;
}

int vmr_shortcuts_record::timeout_to_no(GtkCellRenderer* cell) const {
  for (int no = 1; no <= shorcut_count; ++no) {
    if (timeout[no] != nullptr && timeout[no]->get_renderer() == cell) return no;
  }
  return 0;
}

bool vmr_shortcuts_record::is_thermostat(const GtkTreeIter& row) {
  const GtkTreeIter reference = store->from_extension(row);
  if (reference.stamp == 0) return false;
  return is_thermostat_kind(rooms->get_kind(reference));
}

void vmr_shortcuts_record::update_button(int no) {
  if (no < 1 || no > shorcut_count || button[no] == nullptr) return;
  if (shortcuts[no].empty()) {
    gtk_widget_hide(button[no]);
  } else {
    gtk_widget_show(button[no]);
  }
}

void vmr_shortcuts_record::device_added(rf_address cube, const elv::device_parameters& device) {
  if (!is_thermostat_kind(device.kind_of())) return;
  const shortcut_target key{cube, device.address};
  for (int no = 1; no <= shorcut_count; ++no) {
    const std::string prefix = get_prefix(no, device.address);
    shortcut_action action;
    action.mode = vmr_io::from_string(keys::restore(prefix + "mode", ""));
    switch (action.mode) {
      case shortcut_mode::unchanged_shortcut:
        break;
      case shortcut_mode::automatic_with_temperature_shortcut:
        action.automatic_temperature = restore_temperature(prefix);
        break;
      case shortcut_mode::manual_shortcut:
        action.manual_temperature = restore_temperature(prefix);
        break;
      case shortcut_mode::vacation_shortcut:
        action.vacation_temperature = restore_temperature(prefix);
        action.vacation_time = restore_duration(prefix);
        break;
      default:
        break;
    }
    if (action.mode != shortcut_mode::unchanged_shortcut) shortcuts[no][key] = action;
    update_button(no);
  }
}

// ---------------------------------------------------------------------------------------
// Running a shortcut

void vmr_shortcuts_record::execute(int no) {
  using vmr_io::set_mode::temperature_mode;
  using elv::operating_mode;
  if (no < 1 || no > shorcut_count) return;
  try {
    const vmr_io::io_blocker block;
    // One time for the whole run: every vacation of it ends together for the same length.
    const vmr_io::time_point now = std::chrono::system_clock::now();
    for (const auto& [key, action] : shortcuts[no]) {
      operating_mode mode = operating_mode::manual;
      centigrade set_point = elv::no_temperature;
      vmr_io::time_point until = std::chrono::system_clock::now();
      temperature_mode disposition = temperature_mode::absolute;
      switch (action.mode) {
        case shortcut_mode::unchanged_shortcut:
          continue;
        case shortcut_mode::automatic_shortcut:
          mode = operating_mode::automatic;
          break;
        case shortcut_mode::automatic_with_temperature_shortcut:
          mode = operating_mode::automatic;
          set_point = action.automatic_temperature;
          break;
        case shortcut_mode::manual_shortcut:
          set_point = action.manual_temperature;
          break;
        case shortcut_mode::vacation_shortcut:
          mode = operating_mode::vacation;
          set_point = action.vacation_temperature;
          if (const auto end = vmr_io::set_mode::vacation_end(
                  now, std::chrono::duration<long double>(action.vacation_time).count())) {
            until = *end;
          } else {
            vmr_io::trace("Preset " + std::to_string(no) + ": the vacation end is out of range");
            continue;
          }
          break;
        case shortcut_mode::boost_shortcut:
          mode = operating_mode::boost;
          break;
        case shortcut_mode::eco_shortcut:
          disposition = temperature_mode::eco;
          break;
        case shortcut_mode::comfort_shortcut:
          disposition = temperature_mode::comfort;
          break;
        case shortcut_mode::airing_shortcut:
          disposition = temperature_mode::airing;
          break;
      }
      // The worker only queues the request: the GTK thread never waits for a gateway.
      vmr_io::set_mode::set_thermostat_mode(key.cube, key.thermostat, mode, set_point, until,
                                            disposition, false, rooms);
    }
  } catch (...) {
    g_log(vmr_trace::log_domain, G_LOG_LEVEL_CRITICAL, "%s",
          ("Fault: " + glib::object::current_exception_information() + where("Execute"))
              .c_str());
  }
}

namespace {

void on_play(GtkWidget* widget, gpointer data) {
  try {
    auto* page = static_cast<vmr_shortcuts>(data);
    const int no = page->button_to_no(widget);
    if (no < 1) throw errors::constraint_error("The button runs no shortcut");
    page->execute(no);
  } catch (...) {
    g_log(vmr_trace::log_domain, G_LOG_LEVEL_CRITICAL, "%s",
          ("Fault: " + glib::object::current_exception_information() + where("On_Play"))
              .c_str());
  }
}

// The most characters a run button shows of its name. The run buttons stand in columns of
// one width in the toolbar: one long name would widen them all, until the last ones lay past
// the window's edge on a small screen.
constexpr int shown_name_chars = 20;

// The label widget inside a run button (the button's child or a child of its box), or null.
GtkLabel* label_in(GtkWidget* button) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  if (child == nullptr || GTK_IS_LABEL(child)) return child == nullptr ? nullptr : GTK_LABEL(child);
  if (!GTK_IS_CONTAINER(child)) return nullptr;
  GtkLabel* found = nullptr;
  GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
  for (GList* part = parts; part != nullptr && found == nullptr; part = part->next) {
    if (GTK_IS_LABEL(part->data)) found = GTK_LABEL(part->data);
  }
  g_list_free(parts);
  return found;
}

// Whether the label shows its text cut, as laid out at the width it was given: the most
// characters it shows are counted in the font's average width, so a short name of wide
// letters (20 "W", 15 Japanese characters) is cut as much as a long one is.
bool is_cut(GtkLabel* label) {
  return pango_layout_is_ellipsized(gtk_label_get_layout(label)) != FALSE;
}

// Each allocation (a new name, font or width) decides the tooltip: the whole name while the
// label is cut, else the button's own tooltip, which says what the button does.
void tip_when_cut(GtkWidget* widget, GdkRectangle*, gpointer) {
  GtkLabel* label = GTK_LABEL(widget);
  const char* whole = is_cut(label) ? gtk_label_get_text(label) : nullptr;
  gchar* tip = gtk_widget_get_tooltip_text(widget);
  const bool same =
      whole == nullptr ? tip == nullptr : tip != nullptr && g_strcmp0(tip, whole) == 0;
  g_free(tip);
  if (!same) gtk_widget_set_tooltip_text(widget, whole);
}

constexpr const char* tip_bound_mark = "vmr-run-button-tip";

// The label of a run button: a styled button keeps it for good, a plain one takes it. A long
// name ends in "…"; the label's own tooltip shows it whole, and a screen reader reads the
// whole text as the button's name.
void set_label(GtkWidget* button, const char* text) {
  if (auto* styled = gtk::generic_style_button::find(button)) {
    styled->set_label(text);
  } else {
    gtk_button_set_label(GTK_BUTTON(button), text);
  }
  if (GtkLabel* label = label_in(button)) {
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(label, shown_name_chars);
    if (g_object_get_data(G_OBJECT(label), tip_bound_mark) == nullptr) {
      g_object_set_data(G_OBJECT(label), tip_bound_mark, GINT_TO_POINTER(1));
      g_signal_connect_after(label, "size-allocate", G_CALLBACK(tip_when_cut), nullptr);
    }
  }
}

}  // namespace

void add_button(vmr_shortcuts page, int no, GtkWidget* button) {
  if (no < 1 || no > page->shorcut_count) {
    throw errors::constraint_error("Shortcut number out of range");
  }
  page->button[no] = button;
  g_signal_connect(button, "clicked", G_CALLBACK(on_play), page);
  page->update_button(no);
  if (page->entries[no] != nullptr) {
    set_label(button, gtk_entry_get_text(GTK_ENTRY(page->entries[no])));
  }
}

void label_button(GtkWidget* button, const char* text) { set_label(button, text); }

}  // namespace vmr_shortcuts_page
