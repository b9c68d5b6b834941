// The general settings page's change handlers and its numeric entry reader.
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_io.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_settings_page.hpp"
#include "vmr_settings_page/detail.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace vmr_settings_page {

using detail::is_checked;
using detail::log_fault;
using detail::store;
using detail::text_of;

namespace {

const char* on_off(bool on) { return on ? "on" : "off"; }

// The store is already sequentially consistent. The fence after it also keeps this thread's later
// memory accesses, such as those in storing the key, from moving ahead of the new flag value.
void set_flag(std::atomic<bool>& flag, bool on) {
  flag.store(on);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Seconds as a duration, rounded to the nearest nanosecond (halves away from zero).
vmr_io::duration to_duration(double seconds) {
  // The count is in nanoseconds, so 0.5 s becomes 500000000. The longest value the entries here
  // can give, 1000 minutes, is 6e13 and fits in 64 bits with room to spare.
  return vmr_io::duration(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

// Used for the limits quoted in check_scale's messages. The accepted scale bounds are stored
// through the same image call, so a message and a stored bound write a temperature alike.
std::string t(double degrees) {
  return sockets::connection_state_machine::elv_max_cube_client::image(centigrade(degrees));
}

// A trace flag handler: the global and the key.
template <std::atomic<bool>* Flag>
void plain_flag(GtkWidget* button, const char* key, const char* name) {
  // GTK calls a signal handler from C code, which a C++ exception must not unwind through, so a
  // failure ends here and is logged under the handler's name.
  try {
    const bool on = is_checked(button);
    // The flag changes before the key is stored: if storing throws, the switch still works for
    // this run and only the stored choice is lost.
    set_flag(*Flag, on);
    store(key, on_off(on));
  } catch (...) {
    log_fault(name);
  }
}

// A server trace switch: the servers follow it and the key stores it.
void server_trace(GtkWidget* button, void (servers_interface::*set)(bool), const char* key,
                  const char* name) {
  try {
    const bool on = is_checked(button);
    // Without servers the call is skipped but the key is still written, so the choice is kept.
    if (servers_interface* servers = get_servers()) (servers->*set)(on);
    store(key, on_off(on));
  } catch (...) {
    log_fault(name);
  }
}

// A server limit entry: read as 1 .. `maximum` (1 when it is no number), stored under `key`
// and handed to the servers.
void server_limit(GtkWidget* field, void (servers_interface::*set)(int), const char* key,
                  int maximum, const char* name) {
  try {
    // get_value stores the number it settles on, so nothing is stored here. The servers get that
    // same clamped number: with a maximum of 100000, "0" gives 1 and "250000" gives 100000.
    const int count = get_value(GTK_ENTRY(field), key, 1, maximum, 1);
    if (servers_interface* servers = get_servers()) (servers->*set)(count);
  } catch (...) {
    log_fault(name);
  }
}

// The key keeps minutes as entered, while the global holds a duration. An entry of 2.5 stores the
// image of 2.5 under the key and puts 150 s, or 150000000000 ns, in the global.
void minutes_changed(vmr_settings page, GtkWidget* field, const char* key,
                     std::atomic<vmr_io::duration>& global) {
  (void)page;
  // The float literals select the float overload of get_value, and the last argument sets how the
  // number is written. Empty or unreadable text counts as 5 minutes.
  const float minutes = get_value(GTK_ENTRY(field), key, 0.5F, 1000.0F, 5.0F, -1);
  global.store(to_duration(static_cast<double>(minutes) * 60.0));
}

}  // namespace

// Settles on a number in every case and stores it under the key before returning it. With a range
// of 1 to 100 and a default of 1, "250" gives 100, "0" gives 1, and empty text or "abc" gives 1.
// Field and key can differ afterwards, because the field is rewritten only for a number that is
// too large or text that cannot be read. The default is not checked against the range, so the
// caller must pass one that lies inside it.
int get_value(GtkEntry* entry, std::string_view key, int minimum, int maximum, int default_value) {
  const std::string text = textora::trim(gtk_entry_get_text(entry));
  int result = default_value;
  if (!text.empty()) {
    try {
      result = textora::integers::value(text);
      if (result < minimum) {
        // The field keeps what was typed, so a number whose first digits are still below the
        // minimum can be completed without being overwritten.
        result = minimum;
      } else if (result > maximum) {
        result = maximum;
        gtk_entry_set_text(entry, textora::integers::image(result).c_str());
      }
    } catch (...) {
      result = default_value;
      gtk_entry_set_text(entry, textora::integers::image(result).c_str());
    }
  }
  store(key, textora::integers::image(result));
  return result;
}

// Follows the same rules as the integer overload. The returned value is the parsed or clamped
// float itself, while the key holds its image, which may have fewer digits.
float get_value(GtkEntry* entry, std::string_view key, float minimum, float maximum,
                float default_value, int small) {
  const std::string text = textora::trim(gtk_entry_get_text(entry));
  float result = default_value;
  // The field and the key are written through this one formatter, so a replaced entry shows
  // exactly the text that is stored.
  auto image = [small](float value) {
    return textora::floats::image(value, 10, false, 250, small);
  };
  if (!text.empty()) {
    try {
      result = textora::floats::value(text);
      if (result < minimum) {
        result = minimum;
      } else if (result > maximum) {
        result = maximum;
        gtk_entry_set_text(entry, image(result).c_str());
      }
    } catch (...) {
      result = default_value;
      gtk_entry_set_text(entry, image(result).c_str());
    }
  }
  store(key, image(result));
  return result;
}

void on_elv_trace_enabled(GtkWidget* widget, vmr_settings) {
  // The flag's address is a template argument, so a new trace switch needs just its global, its
  // key and the name to log.
  plain_flag<&vmr_io::elv_trace>(widget, "elv-trace", "On_ELV_Trace_Enabled");
}

void on_decoded_trace_enabled(GtkWidget* widget, vmr_settings) {
  plain_flag<&vmr_io::decoded_trace>(widget, "decoded-trace", "On_Decoded_Trace_Enabled");
}

void on_db_trace_enabled(GtkWidget* widget, vmr_settings) {
  plain_flag<&vmr_io::db_trace>(widget, "db-trace", "On_DB_Trace_Enabled");
}

void on_graph_add_offset(GtkWidget* widget, vmr_settings) {
  plain_flag<&vmr_io::graph_add_offset>(widget, "graph-add-offset", "On_Graph_Add_Offset");
}

void on_http_trace(GtkWidget* widget, vmr_settings) {
  server_trace(widget, &servers_interface::set_http_trace, "http-trace", "On_HTTP_Trace");
}

void on_mqtt_publishing_enabled(GtkWidget* widget, vmr_settings page) {
  try {
    // May be null when there is no broker. The handler then still checks the topics, locks or
    // unlocks the list and stores the choice.
    vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state;
    if (is_checked(widget)) {
      try {
        // The list is read before the broker is touched, so a list that is refused by an exception
        // enables nothing. A failure in enable_publishing takes the same way out.
        const topic_set topics = page->get_topics_list(false);
        if (broker != nullptr) broker->enable_publishing(topics);
      } catch (const std::exception& failure) {
        vmr_trace::say(failure.what(), "Error", "gtk-dialog-error");
        // Unchecking runs this handler again, which disables publishing and stores "off".
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
        gtk_widget_set_sensitive(page->mqtt_topics_list, TRUE);
        // Going on from here would lock the list and store "on" over the "off" written by the
        // nested run.
        return;
      }
      // The broker was given the topics as they stood at this moment. Locking the list keeps the
      // shown text equal to what is published until publishing is switched off.
      gtk_widget_set_sensitive(page->mqtt_topics_list, FALSE);
      store("mqtt-enable-publishing", "on");
      store("mqtt-topics-list", text_of(page->mqtt_topics_list));
    } else {
      if (broker != nullptr) broker->disable_publishing();
      gtk_widget_set_sensitive(page->mqtt_topics_list, TRUE);
      store("mqtt-enable-publishing", "off");
    }
  } catch (...) {
    log_fault("On_MQTT_Publishing_Enabled");
  }
}

void on_mqtt_push(GtkWidget* widget, vmr_settings) {
  try {
    const bool on = is_checked(widget);
    // The key goes first here: if storing throws, the device policy stays as it was.
    store("mqtt-push", on_off(on));
    vmr_io::mqtt_device_policy.store(on ? vmr_io::mqtt_message_type::retained
                                        : vmr_io::mqtt_message_type::updated);
  } catch (...) {
    log_fault("On_MQTT_Push");
  }
}

void on_mqtt_trace(GtkWidget* widget, vmr_settings) {
  server_trace(widget, &servers_interface::set_mqtt_trace, "mqtt-trace", "On_MQTT_Trace");
}

void on_gnutls_trace_enabled(GtkWidget* widget, vmr_settings page) {
  try {
    if (is_checked(widget)) {
      // Level and file are read once, and the same values are used for the start and for the keys,
      // so the stored settings are those the trace began with.
      const int level = gnutls_level(text_of(page->gnutls_trace_level));
      const std::string file = text_of(page->gnutls_trace_file);
      // A trace with no file, or one that cannot be written, is refused in words, and the
      // box goes back off: a box that stays on (and is stored on) while nothing traces would
      // lock the file field at the next start.
      std::string refusal;
      // The trimmed copy serves this test alone: a name of blanks counts as none, and any other
      // name is passed on as typed.
      if (textora::trim(file).empty()) {
        refusal = "Enter a file for the GnuTLS trace first";
      } else {
        try {
          start_gnutls_trace(file, level);
        } catch (const std::exception& error) {
          refusal = error.what();
        }
      }
      if (!refusal.empty()) {
        // Unticking runs this handler again, which stores "off" and unlocks the fields.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
        // Writes the same "off" as the nested run, so the key is right even if the box change
        // raised no signal.
        store("gnutls-trace", "off");
        vmr_trace::say(refusal, "GnuTLS trace", "gtk-dialog-error", false);
        return;
      }
      // Reached only after start_gnutls_trace has returned, so "on" and the file and level stored
      // with it describe a trace that did start.
      store("gnutls-trace", "on");
      store("gnutls-trace-file", file);
      store("gnutls-trace-level", textora::integers::image(level));
      gtk_widget_set_sensitive(page->gnutls_trace_level, FALSE);
      gtk_widget_set_sensitive(page->gnutls_trace_file, FALSE);
      gtk_widget_set_sensitive(page->gnutls_browse_file, FALSE);
    } else {
      // This branch also runs when a refused start unticks the box, so stop_gnutls_trace must cope
      // with there being no trace to stop. Storing first leaves the key at "off" even if stopping
      // throws.
      store("gnutls-trace", "off");
      stop_gnutls_trace();
      gtk_widget_set_sensitive(page->gnutls_trace_level, TRUE);
      gtk_widget_set_sensitive(page->gnutls_trace_file, TRUE);
      gtk_widget_set_sensitive(page->gnutls_browse_file, TRUE);
    }
  } catch (...) {
    log_fault("On_GNUTLS_Trace_Enabled");
  }
}

void on_gnutls_browse(GtkWidget*, vmr_settings page) {
  try {
    vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select a file for GNUTLS trace", GTK_FILE_CHOOSER_ACTION_SAVE,
        GTK_ENTRY(page->gnutls_trace_file), "Use the selected file",
        "Close the file selection dialog");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, vmr_trace::log_filter_name);
    gtk_file_filter_add_pattern(filter, "*.log");
    // The chooser takes over the filter's floating reference, so the filter is not released here
    // and the variable can be used again for the second one.
    gtk_file_chooser_add_filter(chooser, filter);
    filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Any file");
    gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    log_fault("On_GNUTLS_Browse");
  }
}

void poll_changed(GtkWidget*, vmr_settings page) {
  try {
    const vmr_io::io_blocker block;
    // When the blocker did not get its turn, the handler leaves before reading the entry, so
    // neither the key nor the poll time changes. Otherwise the blocker lives until the handler
    // returns and covers both steps.
    if (!vmr_io::is_free(block)) return;
    // Unlike the scan entries this one is in seconds: 0.5 to 1000, and 1 when the text is empty or
    // unreadable.
    const float seconds = get_value(GTK_ENTRY(page->poll), "poll", 0.5F, 1000.0F, 1.0F, -1);
    vmr_io::set_poll_time(to_duration(seconds));
  } catch (...) {
    // The worker is gone (the program ends): nothing to apply.
  }
}

void scan_period_changed(GtkWidget*, vmr_settings page) {
  minutes_changed(page, page->scan_period, "scan-period", vmr_io::scan_period);
}

void scan_timeout_changed(GtkWidget*, vmr_settings page) {
  minutes_changed(page, page->scan_timeout, "scan-timeout", vmr_io::scan_timeout);
}

void temperature_timeout_changed(GtkWidget*, vmr_settings page) {
  minutes_changed(page, page->temperature_timeout, "temperature-timeout",
                  vmr_io::temperature_timeout);
}

void on_scan(GtkWidget* widget, vmr_settings page) {
  try {
    const bool on = is_checked(widget);
    set_flag(vmr_io::scan_on, on);
    store("scanning", on_off(on));
    // These fields work the opposite way from those of a trace or a server: they can be edited
    // while scanning is on, and are greyed out while it is off.
    gtk_widget_set_sensitive(page->scan_period, on);
    gtk_widget_set_sensitive(page->scan_timeout, on);
    gtk_widget_set_sensitive(page->temperature_timeout, on);
  } catch (...) {
    log_fault("On_Scan");
  }
}

// Does not use get_value, because its rules differ: a number that is too small also rewrites the
// field, and unreadable text stores nothing in this run. "0.001" becomes 0.01 and "250000" becomes
// 100000, in both the field and the key.
void graph_width_changed(GtkWidget*, vmr_settings page) {
  try {
    const vmr_io::io_blocker block;
    if (!vmr_io::is_free(block)) return;
    GtkEntry* entry = GTK_ENTRY(page->graph_width);
    float value = 0.0F;
    try {
      value = textora::floats::value(gtk_entry_get_text(entry));
    } catch (...) {
      gtk_entry_set_text(entry, "60");
      return;
    }
    if (value < 0.01F) {
      value = 0.01F;
      gtk_entry_set_text(entry, "0.01");
    } else if (value > 100000.0F) {
      value = 100000.0F;
      gtk_entry_set_text(entry, "100000");
    }
    store("graph-width", textora::floats::image(value));
  } catch (...) {
  }
}

// Tests the lower bound first, then the upper, then the gap between them, and returns at the first
// failure with its message. The caller must test `valid` before using `high`, which is already
// filled in when the gap test fails.
scale_check check_scale(std::string_view low_text, std::string_view high_text) {
  scale_check result;
  float low = 0.0F;
  try {
    low = textora::floats::value(low_text);
  } catch (...) {
    result.message = "The lower bound of the temperature scale must be a number in range " +
                     t(0.0) + ".." + t(30.0);
    return result;
  }
  if (low < 0.0F) {
    result.message =
        "The lower bound of the temperature scale must be greater than or equal to " + t(0.0);
    return result;
  }
  if (low > 30.0F) {
    result.message =
        "The lower bound of the temperature scale must be less that or equal to " + t(30.0);
    return result;
  }
  result.low = centigrade(static_cast<double>(low));
  // Set apart from `valid`, so that the caller can keep a good lower bound even when the upper one
  // is refused.
  result.low_valid = true;
  const std::string range_message =
      "The upper bound of the temperature scale must be a number in range " + t(0.0) + ".." +
      t(30.0);
  float high = 0.0F;
  try {
    high = textora::floats::value(high_text);
  } catch (...) {
    result.message = range_message;
    return result;
  }
  if (high > 30.0F) {
    result.message =
        "The upper bound of the temperature scale must be less that or equal to " + t(30.0);
    return result;
  }
  // An upper bound from -4 up to just under the lower bound plus 0.5 passes here and is caught by
  // the gap test. With a lower bound of 0, an entry of -2 gives a gap of -20 tenths and gets that
  // message instead.
  if (high < -4.0F) {
    result.message = range_message;
    return result;
  }
  result.high = centigrade(static_cast<double>(high));
  // The gap is compared in whole tenths, so no binary fraction can tip the result: 20.0 and 20.4
  // differ by 4 and are refused, while 20.0 and 20.5 differ by 5 and pass.
  if (result.high.tenths() - result.low.tenths() < 5) {
    result.message =
        "The upper bound of the temperature scale must be greater than the lower bound by at "
        "least 0.5";
    return result;
  }
  result.valid = true;
  return result;
}

void on_graph_fixed_scale(GtkWidget* widget, vmr_settings page) {
  try {
    const bool on = is_checked(widget);
    // Set before the bounds are known to be good. The refusal branch below must therefore clear it
    // again before it returns.
    vmr_io::graph_fixed_scale.store(on);
    if (!on) {
      store("graph-fixed-temperature-scale", "off");
      gtk_widget_set_sensitive(page->graph_low_temperature, TRUE);
      gtk_widget_set_sensitive(page->graph_high_temperature, TRUE);
      vmr_io::set_auto_scale();
      return;
    }
    const scale_check bounds =
        check_scale(text_of(page->graph_low_temperature), text_of(page->graph_high_temperature));
    // A good lower bound is kept even if the upper one is then refused. The upper bound is taken
    // over only when both pass.
    if (bounds.low_valid) vmr_io::temperature_low = bounds.low;
    if (!bounds.valid) {
      vmr_io::graph_fixed_scale.store(false);
      // Raises "clicked" again: the nested run takes the branch above.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
      vmr_trace::say(bounds.message, "Error", "gtk-dialog-error", false);
      return;
    }
    vmr_io::temperature_high = bounds.high;
    namespace elv = sockets::connection_state_machine::elv_max_cube_client;
    store("graph-fixed-temperature-scale", "on");
    // Stores the image of the converted temperature and not the typed text, so the keys hold the
    // bounds that are really applied.
    store("graph-low-temperature-scale", elv::image(bounds.low));
    store("graph-high-temperature-scale", elv::image(bounds.high));
    gtk_widget_set_sensitive(page->graph_low_temperature, FALSE);
    gtk_widget_set_sensitive(page->graph_high_temperature, FALSE);
    vmr_io::set_fixed_scale(bounds.low, bounds.high);
  } catch (...) {
    log_fault("On_Graph_Fixed_Scale");
  }
}

void on_discovery_enabled(GtkWidget* widget, vmr_settings page) {
  try {
    const bool on = is_checked(widget);
    vmr_io::discovery_on.store(on);
    store("discovery", on_off(on));
    // The two address fields exclude each other: with discovery on, the host address can be edited
    // and the cube address is locked, and the other way round with it off.
    gtk_widget_set_sensitive(page->host_address, on);
    gtk_widget_set_sensitive(page->cube_address, !on);
  } catch (...) {
    log_fault("On_Discovery_Enabled");
  }
}

void on_host_changed(GtkWidget* widget, vmr_settings) {
  try {
    // The text is taken over as typed, with no check that it is an address. The key is written
    // from the global, so the two agree.
    vmr_io::host = text_of(widget);
    store("host", vmr_io::host);
  } catch (...) {
    log_fault("On_Host_Changed");
  }
}

void on_cube_changed(GtkWidget* widget, vmr_settings) {
  try {
    vmr_io::cube_address = text_of(widget);
    store("cube", vmr_io::cube_address);
  } catch (...) {
    log_fault("On_Cube_Changed");
  }
}

void on_mqtt_max_connnections_changed(GtkWidget*, vmr_settings page) {
  // The MQTT factory compares its client count with this limit when a newcomer arrives, so a new
  // value works without restarting the server. Lowering it does not by itself disconnect clients.
  server_limit(page->mqtt_max_connections, &servers_interface::set_max_connections,
               "mqtt-max-connections", 100000, "On_MQTT_Max_Connections_Changed");
}

void on_mqtt_max_subscriptions_changed(GtkWidget*, vmr_settings page) {
  // This limit is handed to a broker connection when it is made, so a change reaches connections
  // made afterwards.
  server_limit(page->mqtt_max_subscriptions, &servers_interface::set_max_subscriptions,
               "mqtt-max-subscriptions", 1000000, "On_MQTT_Max_Subscriptions_Changed");
}

}  // namespace vmr_settings_page

namespace vmr_settings_page {

namespace {

// The widgets fixed while the HTTP server runs.
std::array<GtkWidget*, 9> http_fixed(vmr_settings page) {
  // The array size must match this list. A larger size would leave null pointers at the end, and
  // the callers pass each element to GTK unchecked. The HTTP server reads these settings when it
  // starts, so an edit while it runs would have no effect.
  return {page->enable_web_mqtt, page->http_port, page->http_address, page->http_cors_origin,
          page->http_cors_methods, page->http_cors_headers, page->http_cors_max_age,
          page->http_default_page, page->http_browse_button};
}

// Rethrowing is the way to get at the type behind an exception_ptr. It lets the callers catch
// everything, yet still report the text of a standard exception.
std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

void vmr_settings_record::start_http_or_uncheck() {
  try {
    // Throws when an option text is refused, or when the listening socket cannot be made, for
    // instance because the port is taken. The caller has already locked the fields and stored
    // "on", which the catch branch undoes.
    start_http();
  } catch (...) {
    const std::string reason = message_of(std::current_exception());
    vmr_io::trace("HTTP server not started: " + reason);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable_http), FALSE);
    // Also when the handler is not connected yet (the page is being built).
    store("http-server", "off");
    for (GtkWidget* fixed : http_fixed(this)) gtk_widget_set_sensitive(fixed, TRUE);
    // The dialog comes last, when the box, the key and the fields already show that the server is
    // off.
    vmr_trace::say(reason, "Error", "gtk-dialog-error", false);
  }
}

void vmr_settings_record::start_mqtt_or_uncheck(bool silent) {
  try {
    // Reading the topics first means that a bad list ends the start before start_mqtt stores a
    // setting or replaces a running listener.
    const topic_set topics = get_topics_list(silent);
    start_mqtt(is_checked(mqtt_enable_publishing), topics);
  } catch (...) {
    const std::string reason = message_of(std::current_exception());
    vmr_io::trace("MQTT server not started: " + reason);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable_mqtt), FALSE);
    store("mqtt-server", "off");
    // The connection and subscription limits are not in this list because they stay editable while
    // the server runs. It must name the same widgets as on_mqtt_enabled, or a failed start would
    // leave one locked.
    for (GtkWidget* fixed : {mqtt_port, mqtt_address, mqtt_max_messages, mqtt_max_queued}) {
      gtk_widget_set_sensitive(fixed, TRUE);
    }
    vmr_trace::say(reason, "Error", "gtk-dialog-error", false);
  }
}

void on_http_enabled(GtkWidget* widget, vmr_settings page) {
  try {
    const bool on = is_checked(widget);
    // The key and the locks must come before the start. A failed start stores "off" and unlocks
    // the fields from within start_http_or_uncheck, and storing "on" after that would bring back a
    // server that did not start.
    store("http-server", on ? "on" : "off");
    for (GtkWidget* fixed : http_fixed(page)) gtk_widget_set_sensitive(fixed, on ? FALSE : TRUE);
    if (on) {
      page->start_http_or_uncheck();
    } else if (servers_interface* servers = get_servers()) {
      servers->stop_http();
    }
  } catch (...) {
    log_fault("On_HTTP_Enabled");
  }
}

void on_mqtt_enabled(GtkWidget* widget, vmr_settings page) {
  try {
    const bool on = is_checked(widget);
    // The same order as for HTTP: the "off" that a failed start stores has to be the last word.
    store("mqtt-server", on ? "on" : "off");
    for (GtkWidget* fixed :
         {page->mqtt_port, page->mqtt_address, page->mqtt_max_messages, page->mqtt_max_queued}) {
      gtk_widget_set_sensitive(fixed, on ? FALSE : TRUE);
    }
    if (on) {
      page->start_mqtt_or_uncheck(false);
    } else {
      // Publishing may have locked the topics list. Once the server is stopped the list can be
      // edited again, even if the publishing box is still ticked.
      gtk_widget_set_sensitive(page->mqtt_topics_list, TRUE);
      if (servers_interface* servers = get_servers()) servers->stop_mqtt();
    }
  } catch (...) {
    log_fault("On_MQTT_Enabled");
  }
}

void on_web_mqtt_enabled(GtkWidget* widget, vmr_settings) {
  try {
    const bool on = is_checked(widget);
    store("mqtt-webserver", on ? "on" : "off");
    // The box is locked while the HTTP server runs, and start_http reads it again. Passing the
    // value on here keeps the HTTP options in step in the meantime.
    if (servers_interface* servers = get_servers()) servers->set_web_mqtt(on);
  } catch (...) {
    log_fault("On_Web_MQTT_Enabled");
  }
}

void on_http_browse(GtkWidget*, vmr_settings page) {
  try {
    // The entry given here is the default page. The server serves it, and the files of its folder,
    // only if the path is absolute: "/srv/www/index.html" works, while "index.html" typed by hand
    // is answered with 404.
    vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select a HTTP page", GTK_FILE_CHOOSER_ACTION_OPEN, GTK_ENTRY(page->http_default_page),
        "Use the selected file", "Close the file selection dialog");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "HTTP file");
    gtk_file_filter_add_pattern(filter, "*.htm");
    // Two patterns in one filter are alternatives, so a file matching either one is listed.
    gtk_file_filter_add_pattern(filter, "*.html");
    gtk_file_chooser_add_filter(chooser, filter);
    filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Any file");
    gtk_file_filter_add_pattern(filter, "*");
    gtk_file_chooser_add_filter(chooser, filter);
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    log_fault("On_HTTP_Browse");
  }
}

}  // namespace vmr_settings_page
