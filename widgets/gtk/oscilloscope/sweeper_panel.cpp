/*
 * Builds a GtkTable of controls for one sweeper of an oscilloscope and keeps the two in step.
 * Clicks and typed text pass through small callback templates to a panel_record, which changes the
 * oscilloscope; the oscilloscope's own signals come back the same way and rewrite the offset
 * entry, the check boxes and the hold or run button. The record holds a reference to the
 * oscilloscope from initialize until on_destroy, which nulls the pointer, so handlers test it
 * first. The offset entry has two meanings: a delay in seconds while the sweeper runs, a calendar
 * time while it is frozen. Exceptions end inside the handlers, logged or, for text that does not
 * read, dropped.
 */
#include "gtk/oscilloscope/sweeper_panel.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "gtk/layered/graph_paper_annotation.hpp"
#include "gtk/layered/waveform.hpp"
#include "textora/errors.hpp"
#include "textora/float_edit.hpp"

// The panel is a GtkTable, which GTK 3 still offers but marks deprecated: its cells with
// expand, fill and shrink per direction are what the panel's layout is written in.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace gtk::oscilloscope::sweeper_panel {

namespace {

namespace waveform = gtk::layered::waveform;
using gtk::generic_style_button::parameters;
using panel_record = gtk_oscilloscope_sweeper_panel_record;

// Shared by the values() functions below, which differ only in class name, icon and tip. The label
// is empty, so the icon and the tip alone tell the user what a button does.
parameters button(const char* name, const char* icon, const char* tip) {
  parameters values;
  values.class_name = name;
  values.label = "";
  values.icon = icon;
  values.icon_left = true;
  values.size = GTK_ICON_SIZE_SMALL_TOOLBAR;
  values.spacing = 3;
  values.tip = tip;
  values.relief = GTK_RELIEF_NORMAL;
  return values;
}

// Call it only from inside a catch block, since it describes the exception being handled. A
// failure while building or writing the message is swallowed because the callers are noexcept and
// would otherwise end the program.
void log_fault(std::string_view handler) noexcept {
  try {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where(handler));
  } catch (...) {
  }
}

// The default of 3 is the same spacing that initialize sets on the table, so an unstyled panel
// keeps its look.
void install_uint(GtkWidgetClass* klass, const char* name, const char* nick, const char* blurb) {
  gtk_widget_class_install_style_property(
      klass, g_param_spec_uint(name, nick, blurb, 0, G_MAXUINT, 3, G_PARAM_READWRITE));
}

void install_string(GtkWidgetClass* klass, const char* name, const char* nick, const char* blurb,
                    const char* deflt) {
  gtk_widget_class_install_style_property(
      klass, g_param_spec_string(name, nick, blurb, deflt, G_PARAM_READWRITE));
}

// The property names given here are looked up again as plain strings in on_style_updated, so a
// name has to be changed in both places.
void class_init(gpointer klass_pointer, gpointer) {
  auto* klass = GTK_WIDGET_CLASS(klass_pointer);
  install_uint(klass, "column-spacings", "Column spacings", "Spacing between columns");
  install_string(klass, "offset-tip", "Offset tip", "Tooltip of the offset entry field",
                 "Delay between current time and the values shown at the right margin. When "
                 "frozen this field indicates the time at the right margin");
  install_string(klass, "page-tip", "Page tip", "Tooltip of the page entry field",
                 "The duration of the page");
  install_uint(klass, "row-spacings", "Row spacings", "Spacing between rows");
  install_string(klass, "show-axis", "Show axis", "Show axis check box text", "Show axis");
  install_string(klass, "show-graph-paper", "Show graph paper",
                 "Show graph paper check box text", "Show graph paper");
}

// gtk_widget_style_get returns a newly allocated copy of a string property that the caller has to
// free, which is why the pointer goes to take instead of being read and forgotten.
std::string style_string(GtkWidget* widget, const char* name) {
  gchar* text = nullptr;
  gtk_widget_style_get(widget, name, &text, nullptr);
  return glib::object::take(text);
}

guint style_uint(GtkWidget* widget, const char* name) {
  guint value = 0;
  gtk_widget_style_get(widget, name, &value, nullptr);
  return value;
}

// The panel a handler was connected with, null once it is gone or bound to nothing.
panel_record* panel_of(gpointer data) noexcept {
  try {
    return glib::object::find_as<panel_record>(G_OBJECT(data));
  } catch (...) {
    // GTK calls in from C code, where an exception must not pass. A failed lookup therefore looks
    // like a panel that is gone, and the signal is ignored.
    return nullptr;
  }
}

double seconds_of(std::chrono::nanoseconds span) {
  return static_cast<double>(span.count()) * 1.0e-9;
}

// Seconds as a duration rounded to the nearest nanosecond; beyond 64 bits a constraint_error.
std::chrono::nanoseconds duration_of(double seconds) {
  const double count = std::round(seconds * 1.0e9);
  // The condition is negated so that a NaN, for which both comparisons are false, throws as well.
  // The limit lies just under 2^63, about 9.223e18, so the cast that follows cannot overflow.
  if (!(count > -9.2e18 && count < 9.2e18)) throw errors::constraint_error("Duration out of range");
  return std::chrono::nanoseconds(static_cast<std::int64_t>(count));
}

// The latest time the sweeper covers.
double latest(gtk_oscilloscope oscilloscope, sweeper_type sweeper) {
  return waveform::get_axis(oscilloscope->get_sweeper(sweeper)).upper;
}

// A scanner over a typed time: spaces only count as blanks.
struct scanner {
  // The methods read forward from at and never step back. After a failed integer or decimal the
  // position may already be past some digits, so a caller has to give up rather than try another
  // reading.
  std::string_view text;
  std::size_t at = 0;
  void blank() {
    while (at < text.size() && text[at] == ' ') ++at;
  }
  [[nodiscard]] bool done() const { return at == text.size(); }
  bool literal(char c) {
    if (at < text.size() && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  [[nodiscard]] bool digit() const { return at < text.size() && text[at] >= '0' && text[at] <= '9'; }
  // A decimal integer within first .. last.
  std::optional<long> integer(long first, long last) {
    if (!digit()) return std::nullopt;
    long value = 0;
    while (digit()) {
      // The bound is tested after each digit, so a long run of digits stops early and cannot
      // overflow. With last 24, the text 25 gives 2, then 25, and fails there. Leading zeros are
      // accepted.
      value = value * 10 + (text[at++] - '0');
      if (value > last) return std::nullopt;
    }
    if (value < first) return std::nullopt;
    return value;
  }
  // Digits, optionally followed by a point and more digits (the point only with a digit
  // after it), within first .. last.
  std::optional<double> decimal(double first, double last) {
    const std::size_t start = at;
    if (!digit()) return std::nullopt;
    while (digit()) ++at;
    // A point without a digit after it is left unread for the caller to judge. In typed_time the
    // text 10:20:30. gives second 30, then fails because the point cannot start a year.
    if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
      ++at;
      while (digit()) ++at;
    }
    double value = 0.0;
    try {
      value = textora::floats64::value(text.substr(start, at - start));
    } catch (...) {
      return std::nullopt;
    }
    if (value < first || value > last) return std::nullopt;
    return value;
  }
};

// Within the years typed_time accepts, 1901 to 2399, the century rule matters for 2100, 2200 and
// 2300, which are not leap years, and for 2000, which is.
bool leap(long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table directly; typed_time makes sure of that
// before calling.
long days_in(long year, long month) {
  static constexpr long days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

}  // namespace

parameters forward_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelForwardButton", "gtk-media-forward", "Latest");
}
parameters hold_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelHoldButton", "gtk-media-pause", "Hold");
}
parameters run_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelRunButton", "gtk-media-play", "Run");
}
parameters offset_page_left_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelOffsetPageLeftButton", "gtk-media-previous",
                "Older, moves the window left");
}
parameters offset_left_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelOffsetLeftButton", "gtk-go-back",
                "Back, moves the window left");
}
parameters offset_right_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelOffsetRightButton", "gtk-go-forward",
                "Forward, moves the window right");
}
parameters offset_page_right_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelOffsetPageRightButton", "gtk-media-next",
                "More recent, moves the window right");
}
parameters page_faster_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelPageFasterButton", "gtk-add", "Faster");
}
parameters page_slower_parameters::values() {
  return button("GtkOscilloscopeSweeperPanelPageSlowerButton", "gtk-remove", "Slower");
}

GType get_type() {
  // The static local registers the type on the first call and returns the same id afterwards.
  // GObject type names are unique within a process, so registering again under this name would
  // fail.
  static const GType type = glib::object::register_type(
      {class_name, GTK_TYPE_TABLE, &class_init, nullptr, 0, 0, GTypeFlags(0)});
  return type;
}

// The leading space lets log_fault append the result straight to the exception text.
std::string where(std::string_view name) {
  return " in Gtk.Oscilloscope.Sweeper_Panel." + std::string(name);
}

// ---------------------------------------------------------------------------------------
// Texts

std::string seconds_text(double seconds) {
  return textora::floats64::image(seconds, 10, false, 250, -3);
}

std::string page_text(double seconds) {
  int smallest = -3;
  // Pages under a second get more decimals the shorter they are. For 0.05 the logarithm is about
  // -1.3, its floor -2, and smallest becomes -5; for 0.5 it becomes -4. The test for a positive
  // value also keeps zero away from log10.
  if (seconds > 0.0 && seconds < 1.0) {
    smallest = std::min(smallest, static_cast<int>(std::floor(std::log10(seconds))) - 3);
  }
  return textora::floats64::image(seconds, 10, false, 250, smallest);
}

// The thresholds run from large to small, so the first one reached picks the unit. 0.0025 fails
// the tests for 1000 and 1, passes 0.001 and is shown as 2.5 in ms.
std::string span_text(double seconds) {
  if (seconds >= 1000.0) return textora::floats64::image(seconds, 10, false, 250, 0) + "s";
  if (seconds >= 1.0) return textora::floats64::image(seconds, 10, false, 250, -3) + "s";
  if (seconds >= 0.001) {
    return textora::floats64::image(seconds * 1000.0, 10, false, 250, -3) + "ms";
  }
  if (seconds >= 0.000001) {
    return textora::floats64::image(seconds * 1000000.0, 10, false, 250, -3) + "\u00B5s";
  }
  return textora::floats64::image(seconds * 1000000000.0, 10, false, 250, -3) + "ns";
}

std::string time_text(std::chrono::system_clock::time_point stamp) {
  return gtk::layered::graph_paper_annotation::image(stamp);
}

// Reads hour, hour:minute or hour:minute:second, the last optionally followed by year.month.day.
// Parts left out count as zero, and a missing date is taken from today, so 9:30 means half past
// nine this morning. Anything left over or out of range gives no value, which on_changed_offset
// takes as text still being typed.
std::optional<std::chrono::system_clock::time_point> typed_time(
    std::string_view text, std::chrono::system_clock::time_point today) {
  scanner in{text};
  long minute = 0;
  double second = 0.0;
  std::optional<long> year, month, day;
  in.blank();
  // Hour 24 and second 60 are let through here so that the end of the day can be typed as
  // 24:00:00. The sum tested after parsing rejects what goes beyond it.
  const std::optional<long> hour = in.integer(0, 24);
  if (!hour) return std::nullopt;
  in.blank();
  if (!in.done()) {
    if (!in.literal(':')) return std::nullopt;
    in.blank();
    const std::optional<long> m = in.integer(0, 59);
    if (!m) return std::nullopt;
    minute = *m;
    in.blank();
    if (!in.done()) {
      if (!in.literal(':')) return std::nullopt;
      in.blank();
      const std::optional<double> s = in.decimal(0.0, 60.0);
      if (!s) return std::nullopt;
      second = *s;
      in.blank();
      if (!in.done()) {
        year = in.integer(1901, 2399);
        if (!year) return std::nullopt;
        in.blank();
        if (!in.literal('.')) return std::nullopt;
        in.blank();
        month = in.integer(1, 12);
        if (!month || !in.literal('.')) return std::nullopt;
        in.blank();
        day = in.integer(1, 31);
        if (!day) return std::nullopt;
        in.blank();
        if (!in.done()) return std::nullopt;
        // The day can be checked against its month only once all three numbers are known:
        // 2023.2.29 passes the range 1 to 31 but not the 28 days of that February.
        if (*day > days_in(*year, *month)) return std::nullopt;
      }
    }
  }
  const double seconds = double(*hour) * 3600.0 + double(minute) * 60.0 + second;
  // 24:00:00 makes exactly 86400 and is accepted, 24:00:01 makes 86401 and is not.
  if (seconds > 86400.0) return std::nullopt;

  std::tm fields{};
  if (year) {
    fields.tm_year = int(*year - 1900);
    fields.tm_mon = int(*month - 1);
    fields.tm_mday = int(*day);
  } else {
    // The current date is taken in local time because mktime below reads the fields as local time
    // too.
    const std::time_t now = std::chrono::system_clock::to_time_t(today);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return std::nullopt;
    fields.tm_year = local.tm_year;
    fields.tm_mon = local.tm_mon;
    fields.tm_mday = local.tm_mday;
  }
  // tm_sec holds whole seconds only, so the fraction is set aside and added after mktime. 30.25
  // becomes tm_sec 30 and 250000000 nanoseconds.
  const double whole = std::floor(second);
  fields.tm_hour = int(*hour);
  fields.tm_min = int(minute);
  fields.tm_sec = int(whole);
  // A negative value makes mktime work out whether daylight saving time applies on that date.
  // mktime also normalises the fields, turning hour 24 into hour 0 of the next day.
  fields.tm_isdst = -1;
  const std::time_t moment = std::mktime(&fields);
  if (moment == std::time_t(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(moment) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             duration_of(second - whole));
}

// ---------------------------------------------------------------------------------------
// Construction

gtk_oscilloscope_sweeper_panel panel_record::gtk_new(gtk_oscilloscope oscilloscope,
                                               sweeper_type sweeper, bool show_buttons,
                                               bool flat) {
  // Until initialize has set the object, the record is plain memory and can be deleted directly.
  // From then on its life is tied to the widget, and it must be released through the widget, or it
  // would be deleted twice.
  auto* panel = new panel_record;
  try {
    panel->initialize(oscilloscope, sweeper, show_buttons, flat);
  } catch (...) {
    if (panel->get_object() == nullptr) {
      delete panel;
    } else {
      GtkWidget* widget = panel->get_widget();
      // A new widget has only a floating reference. Sinking it gives this code a reference of its
      // own, which keeps the widget valid through gtk_widget_destroy until the unref below.
      g_object_ref_sink(widget);
      gtk_widget_destroy(widget);
      g_object_unref(widget);  // deletes the record
    }
    throw;
  }
  return panel;
}

namespace {

// The handler is a template argument, so each instance is a plain function that GTK can call, with
// the panel's object as user data. The noexcept in the parameter type means that a handler able to
// throw does not compile here.
template <void (panel_record::*handler)() noexcept>
void on_signal(GtkWidget*, gpointer data) {
  if (panel_record* panel = panel_of(data)) (panel->*handler)();
}

// For oscilloscope signals that carry a sweeper number. The handlers compare it with their own
// through is_mine, as the oscilloscope reports on its other sweepers as well.
template <void (panel_record::*handler)(guint) noexcept>
void on_sweeper_signal(GtkWidget*, guint sweeper, gpointer data) {
  if (panel_record* panel = panel_of(data)) (panel->*handler)(sweeper);
}

void on_position_signal(GtkWidget*, guint sweeper, gdouble stamp, gdouble difference,
                        gpointer data) {
  if (panel_record* panel = panel_of(data)) panel->on_position_changed(sweeper, stamp, difference);
}

GtkWidget* new_entry() {
  GtkWidget* entry = gtk_entry_new();
  // Both the requested and the maximum width are 12 characters, so a long text does not widen the
  // panel; extra room comes only from the expand option of the table cell.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 12);
  gtk_entry_set_max_width_chars(GTK_ENTRY(entry), 12);
  return entry;
}

}  // namespace

// Creates the widgets, fills them from the oscilloscope and only then connects the entries and
// check boxes, so that the first values are not sent back as if the user had entered them. A null
// oscilloscope is refused before the object exists, which leaves gtk_new just a record to delete.
void panel_record::initialize(gtk_oscilloscope scope, sweeper_type which, bool show_buttons,
                        bool flat) {
  if (scope == nullptr) throw errors::constraint_error("No oscilloscope");
  sweeper = which;
  set_object(G_OBJECT(g_object_new(sweeper_panel::get_type(), nullptr)));
  GtkTable* table = GTK_TABLE(get_widget());
  gtk_table_set_col_spacings(table, 3);
  gtk_table_set_row_spacings(table, 3);
  oscilloscope = scope;
  // This reference keeps the oscilloscope alive while the panel uses it; on_destroy gives it back.
  g_object_ref(oscilloscope->get_object());

  // Every control takes one row. The x option decides who gets spare width: entries and check
  // boxes expand, buttons keep their size.
  const auto put = [&](GtkWidget* child, guint left, guint right, guint top,
                       GtkAttachOptions x) {
    gtk_table_attach(table, child, left, right, top, top + 1, x, GTK_SHRINK, 0, 0);
  };
  const auto expand = GtkAttachOptions(GTK_EXPAND | GTK_FILL);
  // When flat, the offset controls follow the page controls on row 0, starting at column 6, so the
  // offset entry sits in column 8. Otherwise they go on row 1 from column 0, which puts that entry
  // in column 2, right under the page entry.
  const guint row_2 = flat ? 0 : 1;   // the offset row
  const guint shift = flat ? 6 : 0;   // its first column

  page_slower = page_slower_buttons::gtk_new()->get_widget();
  put(page_slower, 1, 2, 0, GTK_SHRINK);
  page_edit = new_entry();
  put(page_edit, 2, 3, 0, expand);
  page_unit = gtk_label_new("s");
  put(page_unit, 3, 4, 0, GTK_FILL);
  page_faster = page_faster_buttons::gtk_new()->get_widget();
  put(page_faster, 4, 5, 0, GTK_SHRINK);
  forward_button = forward_buttons::gtk_new()->get_widget();
  put(forward_button, 5, 6, 0, GTK_SHRINK);
  gtk_entry_set_text(GTK_ENTRY(page_edit),
                     seconds_text(seconds_of(oscilloscope->get_page_span(sweeper))).c_str());

  offset_page_left = offset_page_left_buttons::gtk_new()->get_widget();
  put(offset_page_left, shift + 0, shift + 1, row_2, GTK_SHRINK);
  offset_left = offset_left_buttons::gtk_new()->get_widget();
  put(offset_left, shift + 1, shift + 2, row_2, GTK_SHRINK);
  offset_edit = new_entry();
  put(offset_edit, shift + 2, shift + 3, row_2, expand);
  offset_unit = gtk_label_new("s");
  put(offset_unit, shift + 3, shift + 4, row_2, GTK_FILL);
  offset_right = offset_right_buttons::gtk_new()->get_widget();
  put(offset_right, shift + 4, shift + 5, row_2, GTK_SHRINK);
  offset_page_right = offset_page_right_buttons::gtk_new()->get_widget();
  put(offset_page_right, shift + 5, shift + 6, row_2, GTK_SHRINK);
  show_offset();

  if (show_buttons) {
    axis_button = gtk_check_button_new_with_label("show axis");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(axis_button),
                                 oscilloscope->get_time_axis(sweeper));
    grid_button = gtk_check_button_new_with_label("show graph paper");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(grid_button),
                                 oscilloscope->get_time_grid(sweeper));
    time_stamp = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(time_stamp), 0.0F);
    // Flat, these three continue the single row after the twelve columns already used, six columns
    // each. Otherwise each gets a row of its own across all six columns.
    if (flat) {
      put(axis_button, 12, 18, 0, expand);
      put(grid_button, 18, 24, 0, expand);
      put(time_stamp, 24, 30, 0, expand);
    } else {
      put(axis_button, 0, 6, 2, expand);
      put(grid_button, 0, 6, 3, expand);
      put(time_stamp, 0, 6, 4, expand);
    }
  }

  // Called directly, as if the signal had just arrived, to put the first hold or run button into
  // column 0 of the top row, which was left free above.
  on_frozen_changed(static_cast<guint>(sweeper));

  // The panel's object is the user data of all these connections, and panel_of turns it back into
  // the record.
  GObject* self = get_object();
  g_signal_connect(page_slower, "clicked", G_CALLBACK(&on_signal<&panel_record::on_click_slower>), self);
  g_signal_connect(page_edit, "changed", G_CALLBACK(&on_signal<&panel_record::on_changed_page>), self);
  g_signal_connect(page_faster, "clicked", G_CALLBACK(&on_signal<&panel_record::on_click_faster>), self);
  g_signal_connect(forward_button, "clicked", G_CALLBACK(&on_signal<&panel_record::on_click_forward>),
                   self);
  g_signal_connect(offset_page_left, "clicked",
                   G_CALLBACK(&on_signal<&panel_record::on_click_page_left>), self);
  g_signal_connect(offset_left, "clicked", G_CALLBACK(&on_signal<&panel_record::on_click_left>), self);
  g_signal_connect(offset_edit, "changed", G_CALLBACK(&on_signal<&panel_record::on_changed_offset>),
                   self);
  g_signal_connect(offset_right, "clicked", G_CALLBACK(&on_signal<&panel_record::on_click_right>), self);
  g_signal_connect(offset_page_right, "clicked",
                   G_CALLBACK(&on_signal<&panel_record::on_click_page_right>), self);
  // The two check boxes are created together, so one test covers both connections.
  if (axis_button != nullptr) {
    g_signal_connect(axis_button, "toggled", G_CALLBACK(&on_signal<&panel_record::on_toggled_axis>),
                     self);
    g_signal_connect(grid_button, "toggled", G_CALLBACK(&on_signal<&panel_record::on_toggled_grid>),
                     self);
  }
  // The oscilloscope may outlive the panel: these handlers go when the panel does.
  GObject* scope_object = oscilloscope->get_object();
  g_signal_connect_object(scope_object, "position-changed", G_CALLBACK(&on_position_signal), self,
                          GConnectFlags(0));
  g_signal_connect_object(scope_object, "x-axis-toggled",
                          G_CALLBACK(&on_sweeper_signal<&panel_record::on_axis_toggled>), self,
                          GConnectFlags(0));
  g_signal_connect_object(scope_object, "x-grid-toggled",
                          G_CALLBACK(&on_sweeper_signal<&panel_record::on_grid_toggled>), self,
                          GConnectFlags(0));
  g_signal_connect_object(scope_object, "freezing-changed",
                          G_CALLBACK(&on_sweeper_signal<&panel_record::on_frozen_changed>), self,
                          GConnectFlags(0));
  g_signal_connect_object(scope_object, "offset-changed",
                          G_CALLBACK(&on_sweeper_signal<&panel_record::on_offset_changed>), self,
                          GConnectFlags(0));
  g_signal_connect(self, "destroy", G_CALLBACK(&on_signal<&panel_record::on_destroy>), self);
  g_signal_connect(self, "style-updated", G_CALLBACK(&on_signal<&panel_record::on_style_updated>),
                   self);
  // Applies the style's texts and spacings at once, replacing the provisional labels and the
  // spacing of 3 set above, without waiting for the first style-updated signal.
  on_style_updated();
}

guint panel_record::get_rows() const {
  guint rows = 0, columns = 0;
  gtk_table_get_size(GTK_TABLE(get_widget()), &rows, &columns);
  return rows;
}

guint panel_record::get_columns() const {
  guint rows = 0, columns = 0;
  gtk_table_get_size(GTK_TABLE(get_widget()), &rows, &columns);
  return columns;
}

void panel_record::resize(guint rows, guint columns) {
  gtk_table_resize(GTK_TABLE(get_widget()), rows, columns);
}

// right and bottom are exclusive edges: 0, 1, 0, 1 is the single top left cell. The child shrinks
// in both directions, so it never takes spare room.
void panel_record::attach(GtkWidget* child, guint left, guint right, guint top, guint bottom) {
  gtk_table_attach(GTK_TABLE(get_widget()), child, left, right, top, bottom, GTK_SHRINK,
                   GTK_SHRINK, 0, 0);
}

// ---------------------------------------------------------------------------------------
// Offset

void panel_record::write_entry(GtkWidget* entry, const std::string& text) {
  // Text that is already there is left alone, so the cursor stays put and no changed signal
  // follows. A different text does emit changed and is then read by on_changed_page or
  // on_changed_offset as if typed; scale_page depends on that.
  if (gtk_entry_get_text(GTK_ENTRY(entry)) != text) {
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  }
}

void panel_record::show_offset() {
  // The oscilloscope is null once the panel is destroyed, and then there is nothing to show.
  if (oscilloscope == nullptr || offset_edit == nullptr) return;
  if (oscilloscope->get_frozen(sweeper)) {
    write_entry(offset_edit, time_text(oscilloscope->get_time_calendar(sweeper)));
  } else {
    write_entry(offset_edit, seconds_text(seconds_of(oscilloscope->get_offset(sweeper))));
  }
}

// Also false after on_destroy, so handlers that begin with this test need no null check of their
// own.
bool panel_record::is_mine(guint which) const {
  return oscilloscope != nullptr && which == static_cast<guint>(sweeper);
}

// Older data lies to the left: the left buttons move the right margin back in time, the
// right buttons forward, as their tips and icons say.
void panel_record::step(std::chrono::nanoseconds by) {
  const waveform::calendar_clock::time_point now = oscilloscope->get_time_calendar(sweeper);
  // The cast is needed where the clock's tick is coarser than a nanosecond, since the standard
  // library does not convert implicitly when precision would be lost.
  oscilloscope->set_time(sweeper, now + std::chrono::duration_cast<
                                            waveform::calendar_clock::duration>(by));
  show_offset();
}

void panel_record::on_click_page_left() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    step(-oscilloscope->get_page_span(sweeper));
  } catch (...) {
    log_fault("On_Click_Page_Left");
  }
}

void panel_record::on_click_left() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    // The single arrows move by a twentieth of the page, so a 10 s page shifts by 0.5 s; the page
    // buttons move by the whole span.
    step(-(oscilloscope->get_page_span(sweeper) / 20));
  } catch (...) {
    log_fault("On_Click_Left");
  }
}

void panel_record::on_click_right() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    step(oscilloscope->get_page_span(sweeper) / 20);
  } catch (...) {
    log_fault("On_Click_Right");
  }
}

void panel_record::on_click_page_right() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    step(oscilloscope->get_page_span(sweeper));
  } catch (...) {
    log_fault("On_Click_Page_Right");
  }
}

void panel_record::on_click_forward() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    // Puts the right margin at the upper end of the sweeper's axis, which amounts to a delay of
    // zero.
    oscilloscope->set_time(sweeper, waveform::to_time(latest(oscilloscope, sweeper)));
    show_offset();
  } catch (...) {
    log_fault("On_Click_Forward");
  }
}

// Read on every keystroke: a text that reads takes effect at once, anything else is ignored.
void panel_record::on_changed_offset() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    const std::string text = gtk_entry_get_text(GTK_ENTRY(offset_edit));
    // Marks that the user is typing for as long as the text is being applied. Meanwhile
    // on_offset_changed ignores the offset signal, which would otherwise rewrite the entry under
    // the cursor. The destructor clears the flag even when the text does not read and value
    // throws.
    struct typing_scope {
      bool& flag;
      explicit typing_scope(bool& f) : flag(f) { flag = true; }
      ~typing_scope() { flag = false; }
    } scope(typing_);
    if (oscilloscope->get_frozen(sweeper)) {
      if (const auto stamp = typed_time(text, std::chrono::system_clock::now())) {
        oscilloscope->set_time(sweeper, *stamp);
      }
    } else {
      const double delay = textora::floats64::value(text);
      // The delay counts back from the newest time: with the latest at 100 s, typing 2.5 puts the
      // right margin at 97.5 s.
      oscilloscope->set_time(sweeper, waveform::to_time(latest(oscilloscope, sweeper) - delay));
    }
  } catch (...) {
  }
}

void panel_record::on_offset_changed(guint which) noexcept {
  if (!is_mine(which) || typing_) return;
  try {
    show_offset();
  } catch (...) {
    log_fault("On_Offset_Changed");
  }
}

// ---------------------------------------------------------------------------------------
// Page span

void panel_record::on_click_slower() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    // If the longer page no longer fits into 64 bits of nanoseconds, duration_of throws and the
    // page stays as it is.
    scale_page(1.5);
  } catch (...) {
  }
}

void panel_record::on_click_faster() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    // The inverse of the slower factor, so one click undoes the other apart from rounding: 3 s
    // goes to 4.5 s and back to 3 s.
    scale_page(2.0 / 3.0);
  } catch (...) {
  }
}

// The span is computed first and its text written with digits enough to read back, so that
// a short page keeps changing instead of rounding to the text of the page it had.
void panel_record::scale_page(double factor) {
  const std::chrono::nanoseconds now = oscilloscope->get_page_span(sweeper);
  std::chrono::nanoseconds next = duration_of(seconds_of(now) * factor);
  // A slower click must lengthen the page even where rounding would keep it the same: 0 ns times
  // 1.5 is still 0, so the next span becomes 1 ns.
  if (factor > 1.0 && next <= now) next = now + std::chrono::nanoseconds(1);
  // The oscilloscope is not touched here. Writing the entry emits changed, and on_changed_page
  // reads the text and sets the span.
  write_entry(page_edit, page_text(seconds_of(next)));
}

void panel_record::on_changed_page() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    // No typing flag is needed as it is for the offset, because no oscilloscope signal connected
    // here rewrites the page entry. Text that is not a number, or is out of range, throws and
    // leaves the span unchanged.
    const double seconds = textora::floats64::value(gtk_entry_get_text(GTK_ENTRY(page_edit)));
    oscilloscope->set_page_span(sweeper, duration_of(seconds));
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Hold and run

void panel_record::on_click_hold() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    // Only the state is changed here; swapping the button is left to on_frozen_changed, so a
    // freeze caused elsewhere updates the panel in the same way.
    oscilloscope->set_frozen(sweeper, true);
  } catch (...) {
    log_fault("On_Click_Hold");
  }
}

void panel_record::on_click_run() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    oscilloscope->set_frozen(sweeper, false);
  } catch (...) {
    log_fault("On_Click_Run");
  }
}

void panel_record::on_frozen_changed(guint which) noexcept {
  if (!is_mine(which)) return;
  try {
    const bool frozen = oscilloscope->get_frozen(sweeper);
    // These are references to the members themselves, so clearing gone or assigning wanted below
    // updates hold_button and run_button.
    GtkWidget*& gone = frozen ? hold_button : run_button;
    GtkWidget*& wanted = frozen ? run_button : hold_button;
    if (gone != nullptr) {
      // The member is already null when the removal runs. The table held the button's reference,
      // so the widget may be destroyed by this call and its pointer must not be kept.
      gtk_container_remove(GTK_CONTAINER(get_widget()), std::exchange(gone, nullptr));
    }
    // A repeated signal for the same state finds the button in place and changes nothing, so the
    // offset text is not rewritten either.
    if (wanted == nullptr) {
      GObject* self = get_object();
      if (frozen) {
        wanted = run_buttons::gtk_new()->get_widget();
        g_signal_connect(wanted, "clicked", G_CALLBACK(&on_signal<&panel_record::on_click_run>), self);
      } else {
        wanted = hold_buttons::gtk_new()->get_widget();
        g_signal_connect(wanted, "clicked", G_CALLBACK(&on_signal<&panel_record::on_click_hold>), self);
      }
      attach(wanted, 0, 1, 0, 1);
      // GTK 3 creates widgets hidden, and a show_all on the panel may have happened long before
      // this swap.
      gtk_widget_show(wanted);
      // Freezing switches the entry between a delay and a calendar time, so the old text would be
      // read in the wrong sense.
      show_offset();
    }
  } catch (...) {
    log_fault("On_Frozen_Changed");
  }
}

// ---------------------------------------------------------------------------------------
// Check boxes and the position

void panel_record::on_toggled_axis() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    oscilloscope->set_time_axis(
        sweeper, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(axis_button)) != FALSE, true);
  } catch (...) {
    log_fault("On_Toggled_Axis");
  }
}

void panel_record::on_toggled_grid() noexcept {
  if (oscilloscope == nullptr) return;
  try {
    oscilloscope->set_time_grid(sweeper,
                                gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(grid_button)) != FALSE);
  } catch (...) {
    log_fault("On_Toggled_Grid");
  }
}

void panel_record::on_axis_toggled(guint which) noexcept {
  if (!is_mine(which) || axis_button == nullptr) return;
  try {
    // Setting the state a check box already has emits nothing. A click that goes to the
    // oscilloscope and comes back here therefore stops after one round.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(axis_button),
                                 oscilloscope->get_time_axis(sweeper));
  } catch (...) {
    log_fault("On_Axis_Toggled");
  }
}

void panel_record::on_grid_toggled(guint which) noexcept {
  if (!is_mine(which) || grid_button == nullptr) return;
  try {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(grid_button),
                                 oscilloscope->get_time_grid(sweeper));
  } catch (...) {
    log_fault("On_Grid_Toggled");
  }
}

void panel_record::on_position_changed(guint which, double stamp, double difference) noexcept {
  if (!is_mine(which) || time_stamp == nullptr) return;
  try {
    // stamp is the time of the second mark, difference its distance from the first, in seconds. If
    // building the text raises a constraint_error, the label silently keeps its previous text;
    // other faults are logged.
    const std::string markup = "<i>t</i><sub>2</sub>=" +
                               time_text(waveform::to_calendar_time(stamp)) +
                               "   <i>t</i><sub>2</sub>-<i>t</i><sub>1</sub>=" +
                               span_text(difference);
    gtk_label_set_markup(GTK_LABEL(time_stamp), markup.c_str());
  } catch (const errors::constraint_error&) {
  } catch (...) {
    log_fault("On_Position_Changed");
  }
}

// ---------------------------------------------------------------------------------------
// Style and destroy

void panel_record::on_style_updated() noexcept {
  try {
    GtkWidget* self = get_widget();
    // The check boxes are missing when the panel was made without show_buttons, hence the tests.
    if (axis_button != nullptr) {
      gtk_button_set_label(GTK_BUTTON(axis_button), style_string(self, "show-axis").c_str());
    }
    if (grid_button != nullptr) {
      gtk_button_set_label(GTK_BUTTON(grid_button),
                           style_string(self, "show-graph-paper").c_str());
    }
    if (page_edit != nullptr) {
      gtk_widget_set_tooltip_text(page_edit, style_string(self, "page-tip").c_str());
    }
    if (offset_edit != nullptr) {
      gtk_widget_set_tooltip_text(offset_edit, style_string(self, "offset-tip").c_str());
    }
    gtk_table_set_col_spacings(GTK_TABLE(self), style_uint(self, "column-spacings"));
    gtk_table_set_row_spacings(GTK_TABLE(self), style_uint(self, "row-spacings"));
  } catch (...) {
    log_fault("On_Style_Updated");
  }
}

void panel_record::on_destroy() noexcept {
  try {
    if (oscilloscope != nullptr) {
      // GTK can emit destroy more than once for a widget; the exchange lets the reference be
      // dropped only the first time. The pointer is null before the unref runs, so handlers called
      // from then on return early.
      g_object_unref(std::exchange(oscilloscope, nullptr)->get_object());
    }
  } catch (...) {
    log_fault("On_Destroy");
  }
}

}  // namespace gtk::oscilloscope::sweeper_panel
