// The general settings page: its grid, the restore pass that fills it from the stored
// settings and the device I/O globals, and the signal connections.
#include "vmr_settings_page.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "gtk/recent_manager_keys.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"
#include "textora/errors.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "sockets/mqtt.hpp"
#include "vmr_io.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_trace.hpp"
#include "vmr_settings_page/detail.hpp"

namespace vmr_settings_page {

// Both pointers start null. `settings` gets the record at the end of `gtk_settings_new`, so code
// that runs while the page is still being filled finds it null.
GtkWidget* pages = nullptr;
vmr_settings settings = nullptr;

namespace {

// Borrowed, not owned: nothing here deletes it. Null means there are no servers to drive, and the
// calls through it in this code are then skipped. It has to be set before `gtk_settings_new`, or
// servers switched on in the stored settings are not started by the restore pass.
servers_interface* servers_ = nullptr;

constexpr const char* home_page = "https://varmora.example.org/";

// A label centred vertically beside the field it names.
GtkWidget* aligned(GtkWidget* label, GtkAlign align) {
  // Returns the widget it was given, so a call can wrap the constructor of the label.
  gtk_widget_set_halign(label, align);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  return label;
}
GtkWidget* side_label(const char* text, GtkAlign align) {
  return aligned(gtk_label_new(text), align);
}

// The name of a field, set against the field on its right; `text` marks its mnemonic.
GtkWidget* caption(GtkWidget* grid, const char* text, int column, int row) {
  // The underscore in `text` makes the next character the mnemonic, but the label has no target
  // yet; `initialize` links it to its field once both exist.
  GtkWidget* label = aligned(gtk_label_new_with_mnemonic(text), GTK_ALIGN_END);
  gtk_grid_attach(GTK_GRID(grid), label, column, row, 1, 1);
  return label;
}

// The unit of a field, set against the field on its left.
GtkWidget* unit(GtkWidget* grid, const char* text, int column, int row) {
  GtkWidget* label = side_label(text, GTK_ALIGN_START);
  gtk_grid_attach(GTK_GRID(grid), label, column, row, 1, 1);
  return label;
}

// With a null grid the button comes back without a parent, and `column` and `row` are ignored. The
// caller must then pack it itself; a widget can have one parent only.
GtkWidget* check(GtkWidget* grid, const char* tip, int column, int row) {
  GtkWidget* button = gtk_check_button_new();
  if (tip != nullptr) gtk_widget_set_tooltip_text(button, tip);
  if (grid != nullptr) gtk_grid_attach(GTK_GRID(grid), button, column, row, 1, 1);
  return button;
}

// A null grid works as in `check`. A `width` of 0 or less leaves the size to GTK, while exactly
// 20, the default, also caps the natural width.
GtkWidget* entry(GtkWidget* grid, const char* tip, int column, int row, int width = 20) {
  GtkWidget* field = gtk_entry_new();
  if (tip != nullptr) gtk_widget_set_tooltip_text(field, tip);
  if (width > 0) {
    gtk_entry_set_width_chars(GTK_ENTRY(field), width);
    // Looked up first because `g_object_set` logs a warning for a property the class lacks, and
    // not all GTK 3 releases have this one on entries. The null at the end of the call closes its
    // argument list.
    if (width == 20 && g_object_class_find_property(G_OBJECT_GET_CLASS(field), "max-width-chars")) {
      g_object_set(field, "max-width-chars", 20, nullptr);
    }
  }
  if (grid != nullptr) gtk_grid_attach(GTK_GRID(grid), field, column, row, 1, 1);
  return field;
}

void set_text(GtkWidget* field, std::string_view text) {
  // A `string_view` need not end in a null character, so the text goes through a `std::string`,
  // which lives until the call returns. GTK keeps its own copy. If the text differs from the
  // present one, the entry emits "changed".
  gtk_entry_set_text(GTK_ENTRY(field), std::string(text).c_str());
}

void set_active(GtkWidget* button, bool on) {
  // GTK emits "clicked" when this changes the state, just as if the user had pressed the button.
  // Once `connect_signals` has run, a call here therefore also runs the button's handler.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), on ? TRUE : FALSE);
}

// Converts through seconds in floating point, so fractions of a minute survive: 90 s becomes 1.5,
// where an integer conversion to minutes would give 1.
std::string minutes_image(const std::atomic<vmr_io::duration>& value) {
  const double seconds = std::chrono::duration<double>(value.load()).count();
  return textora::floats::image(static_cast<float>(seconds / 60.0), 10, false, 250, -2);
}

// The stored port of a server, or its default where the stored text is no number.
std::string port_image(std::string_view key, int default_port) {
  // `restore_integer` already turns unreadable text into the default: with "abc" stored under
  // "http-port" and a default of 80, the field shows 80.
  try {
    return textora::integers::image(detail::restore_integer(key, default_port));
  } catch (...) {
    return textora::integers::image(default_port);
  }
}

// A graph bound read at start: the text as a gateway temperature, or nothing.
bool read_bound(std::string_view text, centigrade& result) {
  // `result` is written only on success, so a caller keeps its earlier value when false comes
  // back. Text that does not parse arrives here as an exception and ends as false too.
  try {
    const float degrees = textora::floats::value(text);
    // Written as a negated "inside the range", so that NaN, for which both comparisons are false,
    // is refused as well. The range is wider than the one the graphs accept: 40 passes here and is
    // turned down later in `restore_pass`.
    if (!(degrees >= -4.0F && degrees <= 135.0F)) return false;
    result = centigrade(static_cast<double>(degrees));
    return true;
  } catch (...) {
    return false;
  }
}

// A trace switched on in the stored settings: its box checked and the flag the device I/O
// reads set, published before the threads look at it.
void restore_trace(std::string_view key, GtkWidget* box, std::atomic<bool>& flag) {
  // When the key is absent or not "on", neither the box nor the flag is touched: the flag keeps
  // the value it had and is not cleared.
  if (!detail::is_on(key, "off")) return;
  set_active(box, true);
  flag.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// "takes effect at the next start", beside a setting read only at start, in the theme's
// dimmed text.
GtkWidget* next_start_note() {
  // Builds a new label at every call, since one widget cannot sit in several places; `initialize`
  // asks for three.
  GtkWidget* note = gtk_label_new("takes effect at the next start");
  gtk_widget_set_halign(note, GTK_ALIGN_START);
  gtk_widget_set_valign(note, GTK_ALIGN_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(note), GTK_STYLE_CLASS_DIM_LABEL);
  return note;
}

constexpr const char* cube_tip =
    "The cube address or name used to connect to when starting. You can leave this field is "
    "empty to connect to the cube manually after start. Changing the address will have effect "
    "by next start. You can specify several cubes here by separating their addresses by "
    "spaces, commas or semicolons. \r\n\r\nTo make this field sensitive uncheck "
    "'Enable LAN discovery' box.";

// One named field of the page's grid: its caption at (column, row), whose mnemonic focuses
// or toggles the field; the field right of it and the unit, if any, right of that. A field
// not `in_grid` is packed into a box of its cell by the page.
//
// Each Alt letter serves one caption of the page: a letter that two captions share only
// moves the focus between their fields and toggles nothing. The page has more fields than
// letters, so the check boxes, which Alt toggles, take theirs first, then the entries in the
// page's order; a caption whose letters are all taken has none.
enum class field_kind { check, entry };
// A row describes a widget without holding it, so the table can be constant and exist before any
// page does.
struct field_row {
  const char* caption;
  // A pointer to member: `initialize` stores the new widget through it into the record being
  // built, and the rest of the code then uses the plain member name.
  GtkWidget* vmr_settings_record::*field;
  field_kind kind;
  const char* tip;
  int column;
  int row;
  // Placed two columns right of the caption, in column 2 or 5. Nothing else may be attached to
  // that cell.
  const char* unit = nullptr;
  int width = 20;  // of an entry, in characters; 0 leaves GTK's
  // When false, the widget is made without a parent, but its caption still goes into the grid at
  // (column, row).
  bool in_grid = true;
};

using record = vmr_settings_record;
// Short names to keep the table readable. Inside a function, a parameter or local called `text`
// hides the second one.
constexpr field_kind check_box = field_kind::check;
constexpr field_kind text = field_kind::entry;

// Captions stand in columns 0 and 3, which puts fields in 1 and 4 and units in 2 and 5. Three rows
// are not `in_grid`: discovery, the messages queue and the GNUTLS trace; `initialize` packs these
// by hand, and a further one would stay invisible until packed too. The width of 20 in the check
// box rows is ignored and merely fills the place before `in_grid`.
const field_row field_rows[] = {
    {"Enable LAN _discovery", &record::enable_discovery, check_box,
     "A MAX! cube can be found if located in the same LAN segment. If enabled the application "
     "will try to find all such cubes. Changing this setting will have effect after next start.",
     0, 0, nullptr, 20, false},
    {"_Host address", &record::host_address, text,
     "When the computer has multiple network adapters, all of them are tried for cube "
     "discovery if this field is empty. You might wish to specify a concrete address or name "
     "of the adapter (and thus its LAN segment) to use. Changing the address will have effect "
     "by next start.",
     3, 0},
    {"P_olling period", &record::poll, text,
     "This value specifies how frequently the cubes must be queried to report the actual state "
     "of connected devices",
     0, 1, "s"},
    {"C_ube address", &record::cube_address, text, cube_tip, 3, 1},
    {"Enable HTTP _server", &record::enable_http, check_box,
     "HTTP server allows querying the thermostats data and control their mode via HTTP client, "
     "e.g. a web browser",
     0, 2},
    {"HTTP ser_ver port", &record::http_port, text,
     "The port to be used by the HTTP server. When there is more than one HTTP server running "
     "on the computer you might wish to set an alternate port number for this one.",
     3, 2},
    {"HTTP _trace", &record::http_trace, check_box,
     "When turned on, the HTTP server's exchange is traced along with the exchange with the "
     "cube(s)",
     0, 3},
    {"HTTP server _address", &record::http_address, text,
     "When the computer has multiple network adapters, default one's address is choosed for "
     "the HTTP server to listen to. You might wish to specify the address or name of another "
     "adapter here.",
     3, 3},
    {"Allowed CORS or_igins", &record::http_cors_origin, text,
     "This value specifies origins involved in HTTP cross-origin sharing (CORS). The default is "
     "no sharing. The value can be a list of hostnames or * to indicate that resources of any "
     "origin are allowed",
     0, 4},
    {"Accepted CORS methods", &record::http_cors_methods, text,
     "This value specifies HTTP commands accepted in cross-origin sharing (CORS). The list is "
     "comma-separated",
     3, 4},
    {"Accepted CORS headers", &record::http_cors_headers, text,
     "The list of headers that clients may use when issuing HTTP requests in order to make use "
     "of the cross-origin sharing (CORS)",
     0, 5},
    {"CORS cache age", &record::http_cors_max_age, text,
     "How long the results of a preflight request can be cached, used for HTTP cross-origin "
     "sharing (CORS)",
     3, 5, "s"},
    {"Enable MQTT on WebSoc_kets", &record::enable_web_mqtt, check_box,
     "Enable WebSockets MQTT server. If enabled the HTTP server will accept connections from "
     "WebSockets MQTT clients",
     0, 6},
    {"UI HTTP page", &record::http_default_page, text,
     "This file is used for the default page shown by the HTTP server. It can serve as a custom "
     "web-based user interface (UI). Give its absolute path: the server then serves the files "
     "of its folder too",
     3, 6},
    {"Scan the_rmostats", &record::scan, check_box,
     "Radiator thermostats rarely send the measured temperature. This happens only when the "
     "valve position or mode is changed. When scanning is allowed, the program periodically "
     "toggles the radiator thermostats operating mode in order to force them reporting the "
     "temperature. Later the thermostats are switched back into the original mode. Note that "
     "this applies only to the radiator thermostats in the rooms with no wall-mounted "
     "thermostat. When a wall-mounted thermostat is present, all radiator thermostats in the "
     "room report the temperature measured by the wall-mounted thermostat instead.",
     0, 7},
    {"Sca_n period", &record::scan_period, text,
     "This value specifies how frequently radiator thermostats must be scanned", 3, 7, "min"},
    {"Temperature timeout", &record::temperature_timeout, text,
     "This value specifies the timeout after which the measured temperature reported by a "
     "radiator thermostat is considered outdated",
     0, 8, "min"},
    {"Scan timeout", &record::scan_timeout, text,
     "This value controls when a radiator thermostat is switched back to the original mode. "
     "This happens when either this timeout expires or the measured temperature is reported "
     "ora half of scanning period is spent.",
     3, 8, "min"},
    {"Use o_ffset in graphs", &record::graph_add_offset, check_box,
     "Add the thermostat offset temperature to the set temperature when shown in as the curve.",
     0, 10},
    {"Graph _width", &record::graph_width, text,
     "This value specifies default time interval shown by the temperature graphs", 3, 10},
    {"Fi_xed temperature scale", &record::graph_fixed_scale, check_box,
     "Use fixed temperature scale. Otherwise the temperature scale is automatially adjusted.",
     0, 11},
    {"Temperature low", &record::graph_low_temperature, text, "The low temperature scale value",
     3, 11, "\u00B0C"},
    {"MAX! cu_be trace", &record::elv_trace, check_box, "Trace MAX! cube protocol exchange", 0,
     12},
    {"Temperature high", &record::graph_high_temperature, text,
     "The high temperature scale value", 3, 12, "\u00B0C"},
    {"D_ecoded trace", &record::decoded_trace, check_box,
     "Trace decoded device data and status responses from the cube. ", 0, 13},
    {"DB tra_ce", &record::db_trace, check_box, "Trace database operations. ", 3, 13},
    {"Enable M_QTT server", &record::enable_mqtt, check_box,
     "MQTT server allows subscribing to the thermostats data and control their mode via MQTT "
     "protocol",
     0, 14},
    {"MQTT server port", &record::mqtt_port, text,
     "The port to be used by the MQTT server. When there is more than one MQTT server running "
     "on the computer you might wish to set an alternate port number for this one.",
     3, 14},
    {"_MQTT trace", &record::mqtt_trace, check_box,
     "When turned on, the MQTT server's exchange is traced along with the exchange with the "
     "cube(s). Note that this has no effect on MQTT over WebSockets. The later are traced when "
     "HTTP tracing is enabled",
     0, 15},
    {"MQTT server address", &record::mqtt_address, text,
     "When the computer has multiple network adapters, The default one's address is choosed "
     "for the MQTT server to listen to. You might wish to specify the address or name of "
     "another adapter here.",
     3, 15},
    {"MQTT _publishing", &record::mqtt_enable_publishing, check_box,
     "When not checked the MQTT clients are not allowed to publish any topics except ones "
     "defined by Varmora. When checked the MQTT clients can publish topics matching patterns in "
     "the list of the right.",
     0, 16},
    {"Allowed topics", &record::mqtt_topics_list, text,
     "When empty all topcis are allowed. Otherwise it is a list of comma separated list of "
     "topics allowed for publishing. List items are MQTT topic patterns. a topic is allowed "
     "when matched by any list item.",
     3, 16, nullptr, 0},
    {"MQTT max connections", &record::mqtt_max_connections, text,
     "The maximum number of MQTT clients allowed to connect to the MQTT server.", 0, 17},
    {"MQTT max subscriptions", &record::mqtt_max_subscriptions, text,
     "The maximum number of MQTT topics a client is allowed to subscribe or unsubscribe in a "
     "single request. Note that this is not a limitation on the overal number of "
     "subscriptions, but on bulk subscription requests. Clients that subscribe topics one by "
     "one are not affected. When changed this setting has effect on newly connected clients "
     "only.",
     3, 17},
    {"MQTT messages queue", &record::mqtt_max_messages, text,
     "The size of the queue of accumulated messages kept between sessions of a client. The "
     "messages are sent to the client upon connecting.",
     0, 18, nullptr, 8, false},
    {"MQTT periodic pub_lishing", &record::mqtt_push, check_box,
     "Normally the MQTT server publishes messages reflecting the status of a device only if it "
     "changes. Check this box to publish messages regardless the change. In effect time the  "
     "cube is polled the status messages are re-published.",
     3, 18},
    {"Enable _GNUTLS trace", &record::enable_gnutls_trace, check_box,
     "Enable GNUTLS internal tracing. If enabled the SSL/TLS exchange is traced into the "
     "specified file.",
     0, 19, nullptr, 20, false},
    {"GNUTLS trace file", &record::gnutls_trace_file, text,
     "The file GNUTLS will use for tracing.", 3, 19},
};

}  // namespace

// Keeps the bare pointer, so the object must outlive its use by the page, or be replaced here by
// null first.
void set_servers(servers_interface* servers) { servers_ = servers; }
servers_interface* get_servers() { return servers_; }

// Gives the place of a fault for messages: `where("poll")` is "poll in VMR_Settings_Page.".
std::string where(std::string_view name) {
  return std::string(name) + " in VMR_Settings_Page.";
}

namespace detail {

// This and `store` are the page's way to the stored settings. Values travel as text, so numbers
// and switches are converted by the callers.
std::string restore(std::string_view key, std::string_view default_value) {
  return gtk::recent_manager_keys::restore(key, default_value);
}

void store(std::string_view key, std::string_view value) {
  gtk::recent_manager_keys::store(key, value);
}

// The match is exact: "On", "true" or "1" count as off. `default_value` is itself a stored-style
// text, "on" or "off", and decides when the key has no value.
bool is_on(std::string_view key, std::string_view default_value) {
  return restore(key, default_value) == "on";
}

// Building the text can throw as well as the logging, so both sit inside the `try`. An exception
// leaving a `noexcept` function would end the program, so a fault that cannot be logged is
// dropped.
void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(" " + where(name));
  } catch (...) {
  }
}

// Returns a copy, because the pointer GTK gives belongs to the entry and does not survive the next
// edit.
std::string text_of(GtkWidget* field) { return gtk_entry_get_text(GTK_ENTRY(field)); }

bool is_checked(GtkWidget* button) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE;
}

// The default makes the round trip as text: 1883 is passed as "1883" and parsed back when nothing
// is stored. Any failure to read or parse gives the default, so callers need no handler for bad
// text.
int restore_integer(std::string_view key, int default_value) {
  try {
    return textora::integers::value(restore(key, textora::integers::image(default_value)));
  } catch (...) {
    return default_value;
  }
}

}  // namespace detail

using detail::is_on;
using detail::restore;

// The order of the three steps matters. The restore pass needs the widgets, and the signals come
// last because filling a field or checking a box emits them: connected earlier, the handlers would
// run on a half-filled page. The record's address is handed to the handlers, so it must stay valid
// as long as the widgets can emit.
vmr_settings gtk_settings_new() {
  auto* page = new vmr_settings_record;
  page->initialize();
  page->restore_pass();
  page->connect_signals();
  // Published last, so `update_host` does nothing until the page is complete. Servers started by
  // the restore pass get the record as an argument instead.
  settings = page;
  return page;
}

void vmr_settings_record::initialize() {
  // The box is the page's outer widget. It has to be set before `get_object` or `get_widget` is
  // used, as on the next line and in the handler calls further down.
  set_object(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  GtkBox* page = GTK_BOX(get_object());

  grid = gtk_grid_new();
  // Makes every row as tall as the tallest one, so rows of check boxes line up with rows of
  // entries. Columns keep their own widths, as units need far less room than fields.
  gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(grid), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 5);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 3);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 3);
  gtk_box_pack_start(page, grid, FALSE, TRUE, 0);
  GtkWidget* g = grid;

  // The gateways come first, as a first start needs them; the settings read only at start
  // say so beside them. Row 9 stays empty.
  for (const field_row& r : field_rows) {
    // The field goes one column right of its caption. A null grid leaves it without a parent, for
    // the boxes built after the loop.
    GtkWidget* field = r.kind == field_kind::check
                           ? check(r.in_grid ? g : nullptr, r.tip, r.column + 1, r.row)
                           : entry(r.in_grid ? g : nullptr, r.tip, r.column + 1, r.row, r.width);
    // The loop must finish before the code below uses members such as `enable_discovery` or
    // `mqtt_max_messages`, since this is where they receive their widgets.
    this->*r.field = field;
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption(g, r.caption, r.column, r.row)), field);
    if (r.unit != nullptr) unit(g, r.unit, r.column + 2, r.row);
  }
  // Blank cells keep the first column of fields apart from the second one's captions.
  for (const int row : {2, 3, 7, 14, 15}) {
    // Rows 1 and 8 must stay out of this list: their units, "s" and "min", already take column 2,
    // and two widgets in one cell would be drawn over each other.
    gtk_grid_attach(GTK_GRID(g), gtk_label_new(""), 2, row, 1, 1);
  }
  // Takes the cell the table would have given the check box, column 1 of row 0, and shares it with
  // the note.
  GtkWidget* discovery_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(discovery_box), enable_discovery, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(discovery_box), next_start_note(), FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(g), discovery_box, 1, 0, 1, 1);
  // The notes for the host and cube addresses go into column 5, free in rows 0 and 1 because those
  // two fields have no unit.
  gtk_grid_attach(GTK_GRID(g), next_start_note(), 5, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(g), next_start_note(), 5, 1, 1, 1);
  // Row 6 of column 5, right beside the entry for the default page whose file it serves to pick.
  http_browse_button = vmr_icon_factory::page_file_buttons::gtk_new()->get_widget();
  gtk_widget_set_halign(http_browse_button, GTK_ALIGN_START);
  gtk_widget_set_valign(http_browse_button, GTK_ALIGN_CENTER);
  gtk_grid_attach(GTK_GRID(g), http_browse_button, 5, 6, 1, 1);
  // Has no row in the table because it shares a cell with the GNUTLS check box. With a null grid
  // the two zeros are not used.
  gnutls_trace_level = entry(nullptr, "Debug level", 0, 0, 4);
  GtkWidget* gnutls_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(gnutls_box), enable_gnutls_trace, FALSE, FALSE, 0);
  GtkWidget* level = gtk_label_new_with_mnemonic("Level");
  gtk_label_set_mnemonic_widget(GTK_LABEL(level), gnutls_trace_level);
  gtk_box_pack_start(GTK_BOX(gnutls_box), level, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gnutls_box), gnutls_trace_level, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(g), gnutls_box, 1, 19, 1, 1);
  // Beside the number of messages a client's queue holds, what they may weigh together.
  mqtt_max_queued = entry(nullptr,
                          "The most a client's queue of messages may hold, in kibibytes: a client "
                          "that reads too slowly, or not at all, is disconnected past it.",
                          0, 0, 8);
  // Stands between two entries and reads on from the first; as a mnemonic label it belongs to the
  // second.
  GtkWidget* weight = gtk_label_new("messages, at most");
  gtk_label_set_mnemonic_widget(GTK_LABEL(weight), mqtt_max_queued);
  GtkWidget* queue_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  // The order here is the order on the screen: a count, "messages, at most", a size, "KiB".
  for (GtkWidget* part : {mqtt_max_messages, weight, mqtt_max_queued, gtk_label_new("KiB")}) {
    gtk_box_pack_start(GTK_BOX(queue_box), part, FALSE, FALSE, 0);
  }
  gtk_grid_attach(GTK_GRID(g), queue_box, 1, 18, 1, 1);
  gnutls_browse_file = vmr_icon_factory::trace_file_buttons::gtk_new()->get_widget();
  gtk_grid_attach(GTK_GRID(g), gnutls_browse_file, 5, 19, 1, 1);

  // The texts the fields start with (the rest follow in the restore pass); the polling period
  // applies at once.
  set_text(host_address, vmr_io::host);
  // Filling the entry runs no handler yet, since the signals are connected later, hence the direct
  // call that follows. The text must be in place before that call.
  set_text(poll, restore("poll", "1.0"));
  poll_changed(this->get_widget(), this);
  // Host and cube address come from the device I/O globals and not from the stored settings, so
  // the page shows the values the program is working with.
  set_text(cube_address, vmr_io::cube_address);
  // Shown through `port_image`, so a stored text that is no number appears as the usual HTTP port.
  set_text(http_port, port_image("http-port", 80));
  set_text(http_address, restore("http-address", ""));
  set_text(http_cors_origin, restore("cors-origin", ""));
  set_text(http_cors_methods, restore("cors-methods", "POST, GET, OPTIONS"));
  set_text(http_cors_headers, restore("cors-headers", "X-PINGOTHER, Content-Type"));
  // 86400 seconds is one day.
  set_text(http_cors_max_age, restore("cors-max-age", "86400"));
  set_text(http_default_page, restore("default-http-page", ""));
  // The four durations are read from the device I/O globals and shown in minutes: a scan period of
  // 600 s appears as 10.
  set_text(scan_period, minutes_image(vmr_io::scan_period));
  set_text(temperature_timeout, minutes_image(vmr_io::temperature_timeout));
  set_text(scan_timeout, minutes_image(vmr_io::scan_timeout));
  set_text(graph_width, minutes_image(vmr_io::graph_width));
  // The flag is the source here and already in force, so only the box has to follow it;
  // `restore_trace` works the other way, from the stored text to the flag.
  set_active(elv_trace, vmr_io::elv_trace.load());
  // 1883 is the standard port of MQTT without TLS.
  set_text(mqtt_port, port_image("mqtt-port", 1883));
  set_text(mqtt_address, restore("mqtt-address", ""));

  // The home page and the export bar.
  GtkWidget* home = gtk_label_new(home_page);
  // Lets the user mark the address and copy it.
  gtk_label_set_selectable(GTK_LABEL(home), TRUE);
  gtk_widget_set_vexpand(home, FALSE);
  // The label takes the height left over in the page, which keeps the grid at the top and the bar
  // at the bottom.
  gtk_box_pack_start(page, home, TRUE, TRUE, 0);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_set_homogeneous(GTK_BOX(bar), FALSE);
  gtk_box_pack_end(page, bar, FALSE, FALSE, 0);
  // This label alone expands, pushing the buttons and the second label to the right edge of the
  // bar.
  gtk_box_pack_start(GTK_BOX(bar), side_label("Export CSS", GTK_ALIGN_END), TRUE, TRUE, 0);
  export_css = vmr_icon_factory::properties_buttons::gtk_new()->get_widget();
  gtk_box_pack_start(GTK_BOX(bar), export_css, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), side_label("Export settings", GTK_ALIGN_END), FALSE, FALSE,
                     0);
  export_settings = vmr_icon_factory::export_buttons::gtk_new()->get_widget();
  gtk_box_pack_start(GTK_BOX(bar), export_settings, FALSE, FALSE, 0);
}

// Runs after `initialize` and before `connect_signals`, so nothing set here triggers a handler;
// whatever must take effect is applied by an explicit call or store. The numbered steps depend on
// their order: limits, topics and fields are in place before a server is started with this record.
void vmr_settings_record::restore_pass() {
  // 1, 2: the MQTT limits, applied at once.
  set_text(mqtt_max_connections, restore("mqtt-max-connections", "100"));
  set_text(mqtt_max_messages, restore("mqtt-max-messages", "20000"));
  set_text(mqtt_max_queued, restore("mqtt-max-queued", "4096"));
  // Called by hand, once the texts above are in their entries, because no "changed" handler is
  // connected yet.
  on_mqtt_max_connnections_changed(get_widget(), this);
  set_text(mqtt_max_subscriptions, restore("mqtt-max-subscriptions", "20"));
  on_mqtt_max_subscriptions_changed(get_widget(), this);
  // 3: publishing by clients.
  if (is_on("mqtt-enable-publishing", "off")) {
    set_active(mqtt_enable_publishing, true);
    // The list is locked while publishing is on, so that it cannot differ from what the broker was
    // given. Its text can still be set from code, as done just below.
    gtk_widget_set_sensitive(mqtt_topics_list, FALSE);
  }
  set_text(mqtt_topics_list, restore("mqtt-topics-list", ""));
  // The broker lets clients publish nothing until it is told: the stored list, invalid items
  // left out. The MQTT listeners and the WebSocket bridge share this one broker.
  if (vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state) {
    // Reads the box and, through `get_topics_list`, the entry, so both must have been restored
    // first. Without a broker the step is skipped and just the widgets show the setting.
    if (detail::is_checked(mqtt_enable_publishing)) {
      // Silent, because an invalid stored item would otherwise throw and cut the restore pass
      // short.
      broker->enable_publishing(get_topics_list(true));
    } else {
      broker->disable_publishing();
    }
  }
  // 4: offset in graphs.
  const bool offset = is_on("graph-add-offset", "on");
  set_active(graph_add_offset, offset);
  vmr_io::graph_add_offset.store(offset);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // 5, 6: the fixed scale's bounds.
  const std::string low_text = restore("graph-low-temperature-scale", "");
  const std::string high_text = restore("graph-high-temperature-scale", "");
  set_text(graph_low_temperature, low_text);
  set_text(graph_high_temperature, high_text);
  // The bounds are accepted or dropped as a pair. If either text fails, both return to the same
  // default value, so a good bound is never combined with a leftover one.
  centigrade low{};
  centigrade high{};
  if (!read_bound(low_text, low) || !read_bound(high_text, high)) {
    low = centigrade{};
    high = centigrade{};
  }
  const centigrade zero(0.0);
  const centigrade thirty(30.0);
  // With "15" and "25" stored, both bounds are kept. With "15" and "40", the 40 passes
  // `read_bound` but exceeds 30 here, so both are reset and, being equal, cannot give a fixed
  // scale.
  if (!(low >= zero && low <= thirty && high >= zero && high <= thirty)) {
    low = centigrade{};
    high = centigrade{};
  }
  // The bounds are stored before the fixed-scale flag, so that a thread seeing the flag set finds
  // the bounds already there.
  vmr_io::temperature_low = low;
  vmr_io::temperature_high = high;
  // 7: fixed or automatic scale.
  if (is_on("graph-fixed-temperature-scale", "off") && low < high) {
    set_active(graph_fixed_scale, true);
    // Both bounds are locked while the fixed scale is in use.
    gtk_widget_set_sensitive(graph_low_temperature, FALSE);
    gtk_widget_set_sensitive(graph_high_temperature, FALSE);
    vmr_io::graph_fixed_scale.store(true);
  } else {
    vmr_io::graph_fixed_scale.store(false);
  }
  // 8, 9: traces.
  restore_trace("db-trace", db_trace, vmr_io::db_trace);
  restore_trace("decoded-trace", decoded_trace, vmr_io::decoded_trace);
  // 10: the device topics' publishing kind.
  if (is_on("mqtt-push", "off")) {
    // Both branches store a policy, so the outcome does not depend on what the global held before.
    vmr_io::mqtt_device_policy.store(vmr_io::mqtt_message_type::retained);
    set_active(mqtt_push, true);
  } else {
    vmr_io::mqtt_device_policy.store(vmr_io::mqtt_message_type::updated);
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // 11: MQTT over WebSockets.
  if (is_on("mqtt-webserver", "off")) set_active(enable_web_mqtt, true);
  // 12, 13: the HTTP server, started before its tracing.
  if (is_on("http-server", "off")) {
    // While the HTTP server is on, the WebSockets box is locked. Its state was restored in the
    // step before, so it is settled when the server starts.
    gtk_widget_set_sensitive(enable_web_mqtt, FALSE);
    set_active(enable_http, true);
    // The settings of the HTTP server are locked while it is on. They have no "changed" handlers
    // in `connect_signals`, so an edit would not reach a running server from there.
    for (GtkWidget* widget : {http_port, http_address, http_cors_origin, http_cors_methods,
                              http_cors_headers, http_cors_max_age, http_default_page,
                              http_browse_button}) {
      gtk_widget_set_sensitive(widget, FALSE);
    }
    start_http_or_uncheck();
  }
  if (is_on("http-trace", "off")) {
    set_active(http_trace, true);
    // The box shows the stored choice even when there are no servers; only passing it on needs
    // them.
    if (servers_ != nullptr) servers_->set_http_trace(true);
  }
  // 14, 15: the MQTT server, started before its tracing.
  if (is_on("mqtt-server", "off")) {
    set_active(enable_mqtt, true);
    gtk_widget_set_sensitive(mqtt_port, FALSE);
    gtk_widget_set_sensitive(mqtt_address, FALSE);
    // The two queue limits are locked along with port and address. The limits on connections and
    // subscriptions stay editable, as their "changed" handlers can apply them while the server
    // runs.
    gtk_widget_set_sensitive(mqtt_max_messages, FALSE);
    gtk_widget_set_sensitive(mqtt_max_queued, FALSE);
    start_mqtt_or_uncheck(true);
  }
  if (is_on("mqtt-trace", "off")) {
    set_active(mqtt_trace, true);
    if (servers_ != nullptr) servers_->set_mqtt_trace(true);
  }
  // 16: scanning.
  const bool scanning = is_on("scanning", "off");
  // Stored in both cases, so scanning is switched off explicitly when the setting is absent or not
  // "on".
  vmr_io::scan_on.store(scanning);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  set_active(scan, scanning);
  // The opposite of the server fields: these three are open while their feature is on and locked
  // while it is off.
  gtk_widget_set_sensitive(scan_period, scanning);
  gtk_widget_set_sensitive(scan_timeout, scanning);
  gtk_widget_set_sensitive(temperature_timeout, scanning);
  // 17: discovery.
  const bool discovery = vmr_io::discovery_on.load();
  set_active(enable_discovery, discovery);
  // Exactly one of the two addresses can be edited: the adapter to search from when discovery is
  // on, the cube's own address when it is off.
  gtk_widget_set_sensitive(host_address, discovery);
  gtk_widget_set_sensitive(cube_address, !discovery);
  // 18: GnuTLS tracing (the box only; the log starts when the user switches it).
  if (is_on("gnutls-trace", "off")) {
    set_active(enable_gnutls_trace, true);
    // Level, file and browse button are locked while tracing is on; their texts are filled in
    // below whatever the state.
    gtk_widget_set_sensitive(gnutls_trace_level, FALSE);
    gtk_widget_set_sensitive(gnutls_trace_file, FALSE);
    gtk_widget_set_sensitive(gnutls_browse_file, FALSE);
  }
  set_text(gnutls_trace_file, restore("gnutls-trace-file", ""));
  set_text(gnutls_trace_level, restore("gnutls-trace-level", "5"));
}

// To be called once, after the fields are filled. From then on a change made by code runs the
// handlers just like one made by the user, because GTK emits "clicked" and "changed" for both.
void vmr_settings_record::connect_signals() {
  // The typed parameter lets the compiler check each handler's signature, which `G_CALLBACK` would
  // cast away. The handlers receive `this` as their data, so the record must outlive the
  // connections.
  auto connect = [this](GtkWidget* widget, const char* signal, void (*handler)(GtkWidget*, vmr_settings)) {
    g_signal_connect(widget, signal, G_CALLBACK(handler), this);
  };
  connect(enable_gnutls_trace, "clicked", on_gnutls_trace_enabled);
  connect(elv_trace, "clicked", on_elv_trace_enabled);
  connect(export_css, "clicked", on_export_css);
  connect(export_settings, "clicked", on_export_settings);
  connect(gnutls_browse_file, "clicked", on_gnutls_browse);
  connect(graph_add_offset, "clicked", on_graph_add_offset);
  connect(graph_fixed_scale, "clicked", on_graph_fixed_scale);
  connect(db_trace, "clicked", on_db_trace_enabled);
  connect(decoded_trace, "clicked", on_decoded_trace_enabled);
  connect(enable_discovery, "clicked", on_discovery_enabled);
  connect(http_trace, "clicked", on_http_trace);
  connect(enable_http, "clicked", on_http_enabled);
  connect(enable_mqtt, "clicked", on_mqtt_enabled);
  connect(enable_web_mqtt, "clicked", on_web_mqtt_enabled);
  connect(http_browse_button, "clicked", on_http_browse);
  // The numeric and address entries below are followed by "changed", which fires on every edit, so
  // their handlers also meet half-typed and empty texts.
  connect(mqtt_max_subscriptions, "changed", on_mqtt_max_subscriptions_changed);
  connect(mqtt_max_connections, "changed", on_mqtt_max_connnections_changed);
  connect(mqtt_trace, "clicked", on_mqtt_trace);
  connect(mqtt_enable_publishing, "clicked", on_mqtt_publishing_enabled);
  connect(mqtt_push, "clicked", on_mqtt_push);
  connect(poll, "changed", poll_changed);
  connect(graph_width, "changed", graph_width_changed);
  connect(scan, "clicked", on_scan);
  connect(scan_period, "changed", scan_period_changed);
  connect(scan_timeout, "changed", scan_timeout_changed);
  connect(temperature_timeout, "changed", temperature_timeout_changed);
  connect(host_address, "changed", on_host_changed);
  connect(cube_address, "changed", on_cube_changed);
}

// Splits the list at commas and checks each item. With the publishing box off, or an empty list,
// the result is empty, so a caller that must tell these cases apart has to look at the box.
// `silent` drops invalid items; otherwise the first one throws and no partial list is returned.
topic_set vmr_settings_record::get_topics_list(bool silent) {
  topic_set result;
  if (!detail::is_checked(mqtt_enable_publishing)) return result;
  const std::string text = detail::text_of(mqtt_topics_list);
  std::size_t pointer = 0;
  while (pointer < text.size() && text[pointer] == ' ') ++pointer;
  // For "home/#, a/b" the first comma is at 6, giving "home/#"; reading goes on at 7, skips the
  // space to 8, and the end of the text at 11 closes "a/b". After a trailing comma, `pointer`
  // equals the size and the loop ends without an empty item.
  while (pointer < text.size()) {
    std::size_t end = text.find(',', pointer);
    if (end == std::string::npos) end = text.size();
    // Leading spaces are already skipped; trimming also removes those before the comma.
    const std::string item = textora::trim(std::string_view(text).substr(pointer, end - pointer));
    std::string reason;
    try {
      // Called for its exception alone, so the result is discarded. Exceptions other than
      // `constraint_error` pass through to the caller, even in silent mode.
      static_cast<void>(sockets::mqtt::check_topic(item));
    } catch (const errors::constraint_error& failure) {
      reason = failure.what();
    }
    if (reason.empty()) {
      result.insert(item);
    } else if (!silent) {
      // Quotes the item and adds the reason, so that the user can find the wrong entry in a long
      // list.
      throw errors::constraint_error("Invalid topic " + textora::quoted::quote(item) + ": " +
                                     reason);
    }
    // The last item ends at the end of the text, with no comma to step over.
    if (end >= text.size()) break;
    pointer = end + 1;
    while (pointer < text.size() && text[pointer] == ' ') ++pointer;
  }
  return result;
}

// Without servers this returns as if nothing had been asked: no error is raised. The record itself
// is passed, so the page can be used before `settings` points to it.
void vmr_settings_record::start_http() {
  if (servers_ != nullptr) servers_->start_http(*this);
}

// Follows the same rule as `start_http`. The topics come from the caller and are not read from the
// page here.
void vmr_settings_record::start_mqtt(bool enable_list, const topic_set& topics) {
  if (servers_ != nullptr) servers_->start_mqtt(*this, enable_list, topics);
}

// Brings the host field in line with the global after it has changed elsewhere. Before the page is
// complete it does nothing, as `initialize` fills the field from the same global.
void update_host() {
  if (settings == nullptr) return;
  // The signals are connected by now, so a text that differs from the shown one also runs
  // `on_host_changed`. GTK ignores an equal text, and then no handler runs.
  set_text(settings->host_address, vmr_io::host);
}

}  // namespace vmr_settings_page
