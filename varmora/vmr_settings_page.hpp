// The general settings page: one grid of every general setting of the program (HTTP and
// MQTT listeners, polling, thermostat scanning, graphs, traces, LAN discovery, GnuTLS
// tracing), its change handlers, the settings file export and import and the style-sheet
// skeleton export.
//
// Threads: the page, its handlers and the exports run on the GTK thread; replace_settings
// runs on the main procedure's thread before the main loop. The GnuTLS trace callbacks run
// on any thread that drives a TLS session.
#pragma once

#include <gtk/gtk.h>

#include <list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "glib/object.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "vmr_io.hpp"

namespace vmr_settings_page {

using centigrade = sockets::connection_state_machine::elv_max_cube_client::centigrade;

// Sorted allowed-topic patterns, each once.
using topic_set = std::set<std::string>;

// The notebook of the main window's top-level tabs; set by the main procedure.
extern GtkWidget* pages;

class vmr_settings_record;
using vmr_settings = vmr_settings_record*;

// The HTTP server, the MQTT listener and the broker, which the page switches and tunes. They
// come with their own libraries; until one is set, the page shows the stored values and
// what it would hand over goes nowhere. GTK thread.
class servers_interface {
public:
  virtual ~servers_interface() = default;
  // Starts the HTTP server with the page's parameters.
  virtual void start_http(vmr_settings_record& page) = 0;
  // Starts the MQTT listener; `enable_list`: clients may publish `topics`.
  virtual void start_mqtt(vmr_settings_record& page, bool enable_list, const topic_set& topics) = 0;
  // Stop a listener that runs (nothing when it does not).
  virtual void stop_http() {}
  virtual void stop_mqtt() {}
  // MQTT over WebSocket on the HTTP server ("mqtt-webserver").
  virtual void set_web_mqtt(bool) {}
  // The greatest number of MQTT clients over TCP.
  virtual void set_max_connections(int count) = 0;
  // The greatest number of topics in one subscribe or unsubscribe request.
  virtual void set_max_subscriptions(int count) = 0;
  // I/O tracing of the HTTP server's connections.
  virtual void set_http_trace(bool on) = 0;
  // I/O tracing of the MQTT listener's connections and the broker's own tracing.
  virtual void set_mqtt_trace(bool on) = 0;
  // Empty when `topic` is a valid topic or topic filter, else the reason.
  [[nodiscard]] virtual std::string check_topic(std::string_view topic) = 0;
};
// The servers; null until they are built. GTK thread.
void set_servers(servers_interface* servers);
[[nodiscard]] servers_interface* get_servers();

// The page. The GTK box owns this record; the fields only refer to widgets.
class vmr_settings_record : public glib::object::record {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  GtkWidget* grid = nullptr;
  GtkWidget* enable_http = nullptr;
  GtkWidget* http_port = nullptr;
  GtkWidget* http_trace = nullptr;
  GtkWidget* http_address = nullptr;
  GtkWidget* http_cors_origin = nullptr;
  GtkWidget* http_cors_methods = nullptr;
  GtkWidget* http_cors_headers = nullptr;
  GtkWidget* http_cors_max_age = nullptr;
  GtkWidget* http_default_page = nullptr;
  GtkWidget* http_browse_button = nullptr;
  GtkWidget* enable_mqtt = nullptr;
  GtkWidget* mqtt_port = nullptr;
  GtkWidget* mqtt_trace = nullptr;
  GtkWidget* mqtt_address = nullptr;
  GtkWidget* mqtt_enable_publishing = nullptr;
  GtkWidget* mqtt_topics_list = nullptr;
  GtkWidget* mqtt_max_connections = nullptr;
  GtkWidget* mqtt_max_messages = nullptr;
  GtkWidget* mqtt_max_queued = nullptr;  // KiB a client's session may hold
  GtkWidget* mqtt_max_subscriptions = nullptr;
  GtkWidget* mqtt_push = nullptr;
  GtkWidget* enable_web_mqtt = nullptr;
  GtkWidget* elv_trace = nullptr;
  GtkWidget* decoded_trace = nullptr;
  GtkWidget* db_trace = nullptr;
  GtkWidget* poll = nullptr;
  GtkWidget* graph_width = nullptr;
  GtkWidget* graph_low_temperature = nullptr;
  GtkWidget* graph_high_temperature = nullptr;
  GtkWidget* graph_add_offset = nullptr;
  GtkWidget* graph_fixed_scale = nullptr;
  GtkWidget* scan = nullptr;
  GtkWidget* scan_period = nullptr;
  GtkWidget* scan_timeout = nullptr;
  GtkWidget* temperature_timeout = nullptr;
  GtkWidget* enable_discovery = nullptr;
  GtkWidget* host_address = nullptr;
  GtkWidget* cube_address = nullptr;
  GtkWidget* enable_gnutls_trace = nullptr;
  GtkWidget* gnutls_trace_level = nullptr;
  GtkWidget* gnutls_trace_file = nullptr;
  GtkWidget* gnutls_browse_file = nullptr;
  GtkWidget* export_settings = nullptr;
  GtkWidget* export_css = nullptr;

  // The allowed topics of the list entry (empty while publishing is off). With `silent`,
  // invalid patterns are left out; otherwise the first one is a constraint_error.
  [[nodiscard]] virtual topic_set get_topics_list(bool silent);
  virtual void start_http();
  virtual void start_mqtt(bool enable_list, const topic_set& topics);
  // A start that fails unchecks the switch (which stops what started) and shows the reason
  // in an "Error" box.
  void start_http_or_uncheck();
  void start_mqtt_or_uncheck(bool silent);

  // Construction (see gtk_settings_new).
  void initialize();
  void restore_pass();
  void connect_signals();
};

// The page, built once by the main procedure after the start-up keys are restored.
[[nodiscard]] vmr_settings gtk_settings_new();
// The page once built, null before.
extern vmr_settings settings;

// `name` followed by " in VMR_Settings_Page.".
[[nodiscard]] std::string where(std::string_view name);

// Puts vmr_io::host into the page's adapter entry, when the page exists.
void update_host();

// =======================================================================================
// Numeric entries

// The entry's number limited to minimum .. maximum, `default_value` for an empty or
// unreadable text; an unreadable or too large text is replaced in the entry. The result is
// stored under `key` in every case.
int get_value(GtkEntry* entry, std::string_view key, int minimum, int maximum, int default_value);
// The same for decimals, written with the absolute precision 10^small.
float get_value(GtkEntry* entry, std::string_view key, float minimum, float maximum,
                float default_value, int small);

// =======================================================================================
// Handlers (GTK thread; the page is the user data)

void on_elv_trace_enabled(GtkWidget* widget, vmr_settings page);
void on_decoded_trace_enabled(GtkWidget* widget, vmr_settings page);
void on_db_trace_enabled(GtkWidget* widget, vmr_settings page);
void on_graph_add_offset(GtkWidget* widget, vmr_settings page);
void on_http_trace(GtkWidget* widget, vmr_settings page);
void on_mqtt_trace(GtkWidget* widget, vmr_settings page);
// Clients may publish the allowed topics (checked) or nothing but control topics; a list
// with an invalid item is refused with an "Error" box and the button goes back off.
void on_mqtt_publishing_enabled(GtkWidget* widget, vmr_settings page);
// Device state republished at every reading ("mqtt-push" on) or only on change.
void on_mqtt_push(GtkWidget* widget, vmr_settings page);
void on_gnutls_trace_enabled(GtkWidget* widget, vmr_settings page);
void on_gnutls_browse(GtkWidget* widget, vmr_settings page);
void poll_changed(GtkWidget* widget, vmr_settings page);
void scan_period_changed(GtkWidget* widget, vmr_settings page);
void scan_timeout_changed(GtkWidget* widget, vmr_settings page);
void temperature_timeout_changed(GtkWidget* widget, vmr_settings page);
void on_scan(GtkWidget* widget, vmr_settings page);
void graph_width_changed(GtkWidget* widget, vmr_settings page);
void on_graph_fixed_scale(GtkWidget* widget, vmr_settings page);
void on_discovery_enabled(GtkWidget* widget, vmr_settings page);
void on_host_changed(GtkWidget* widget, vmr_settings page);
void on_cube_changed(GtkWidget* widget, vmr_settings page);
void on_http_enabled(GtkWidget* widget, vmr_settings page);
void on_mqtt_enabled(GtkWidget* widget, vmr_settings page);
void on_web_mqtt_enabled(GtkWidget* widget, vmr_settings page);
void on_http_browse(GtkWidget* widget, vmr_settings page);
void on_mqtt_max_connnections_changed(GtkWidget* widget, vmr_settings page);
void on_mqtt_max_subscriptions_changed(GtkWidget* widget, vmr_settings page);
void on_export_settings(GtkWidget* widget, vmr_settings page);
void on_export_css(GtkWidget* widget, vmr_settings page);
void on_export_file_select(const std::string& file_name, GtkWidget* widget);
void on_export_css_file_select(const std::string& file_name, GtkWidget* widget);

// The bounds of the fixed temperature scale from the two entry texts, or the message that
// rejects them.
struct scale_check {
  bool valid = false;
  bool low_valid = false;  // the low bound alone was accepted
  centigrade low{};
  centigrade high{};
  std::string message;
};
[[nodiscard]] scale_check check_scale(std::string_view low_text, std::string_view high_text);

// =======================================================================================
// GnuTLS's process-wide debug log

// Logs into `file_name` (created or emptied; a symbolic link is not followed; mode 0600) at
// `level`; a file of an earlier start is closed first. errors::use_error when the file
// cannot be created (the log is then off).
void start_gnutls_trace(const std::string& file_name, int level);
// Level 0, then the file closed. Safe while other threads run TLS sessions.
void stop_gnutls_trace();
// The GnuTLS level of an entry text: 5 when unreadable, limited to 0 .. 99.
[[nodiscard]] int gnutls_level(std::string_view text);

// =======================================================================================
// Settings files

using messages_queues = std::list<vmr_io::trace_request>;

// A settings file larger than this is refused whole.
inline constexpr std::size_t max_settings_file_size = 4 * 1024 * 1024;

// One line of a settings file that holds a setting, or the reason why it is refused.
struct settings_token {
  std::string key;
  std::string value;
  std::string error;  // empty for a good line
};
// The setting lines of a settings file's text, in order; comment lines, blank lines and lines
// without "=" are left out.
[[nodiscard]] std::vector<settings_token> parse_settings(std::string_view text);
// Whether a key names a secret, which never goes into or comes from a settings file.
[[nodiscard]] bool is_secret_key(std::string_view key);
// Whether a key names the code that the control page runs (its script and interpreter
// library): an imported settings file must never choose the code that a stored switch starts.
[[nodiscard]] bool is_script_key(std::string_view key);
// Whether a recently-used item's URI is one of the program's files rather than a setting.
[[nodiscard]] bool is_file_item(std::string_view uri);

// Replaces every setting with those of the file; the lines describe the outcome. A file
// that cannot be read whole changes nothing. Never throws.
[[nodiscard]] messages_queues replace_settings(const std::string& file_name);

// The text of a settings file for these settings (header, comment, one line per setting);
// `left_out` receives the keys whose values cannot be written on one line.
[[nodiscard]] std::string settings_file_text(
    const std::vector<std::pair<std::string, std::string>>& settings,
    std::vector<std::string>& left_out);

// Writes `text` into a new file in the folder of `file_name`, then renames it over
// `file_name`; errors::use_error with the system's text on failure (nothing is left behind).
void write_file_atomically(const std::string& file_name, std::string_view text);

}  // namespace vmr_settings_page
