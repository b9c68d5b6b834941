// The main procedure and the window layout callbacks.
//
// Start-up runs on the process's first thread, which becomes the GTK thread: exception
// tracing, GTK, the command line, the style sheet, the main window with its notebook,
// the trace file, then the main loop; after it, the end of the run.
#include "varmora.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "gtk/accessible_names.hpp"
#include "gtk/main/router.hpp"
#include "gtk/main/router/call_stack.hpp"
#include "gtk/missed.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "textora.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"
#include "image_xpm.hpp"
#include "textora/float_edit.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_io.hpp"
#include "vmr_control_page.hpp"
#include "vmr_cube_topology.hpp"
#include "vmr_database_page.hpp"
#include "vmr_graphs.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_mail_page.hpp"
#include "vmr_restore.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/deleting.hpp"
#include "vmr_schedule/page.hpp"
#include "vmr_settings_page.hpp"
#include "vmr_shortcuts_page.hpp"
#include "vmr_settings_page/listeners.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/style_labels.hpp"
#include "vmr_version_check.hpp"

namespace varmora {

namespace {

// The database page as the rooms view's logger of readings and of gateway status answers;
// the page's logger lives as long as the page, and nothing is logged before it is built.
class database_logger final : public vmr_rooms_list::logger_interface,
                              public vmr_rooms_list::deleting::status_logger_interface {
public:
  void update_data(const vmr_rooms_list::elv::device_data& data,
                   vmr_rooms_list::elv::centigrade offset) override {
    if (vmr_database_page::reading_logger* logger = vmr_database_page::get_logger()) {
      logger->update_data(data, offset);
    }
  }
  void update_status(vmr_rooms_list::rf_address cube, bool error,
                     vmr_rooms_list::elv::ratio duty, int slots) override {
    if (vmr_database_page::reading_logger* logger = vmr_database_page::get_logger()) {
      logger->update_status(cube, error, duty, slots);
    }
  }
};

// The e-mail page while it exists.
vmr_mail_page::vmr_mail mail_page = nullptr;

// The e-mail page as the rooms view sees it: the low-battery notifications go through it.
class page_mails : public vmr_rooms_list::mail_interface {
public:
  bool is_enabled() override { return mail_page != nullptr && mail_page->is_enabled(); }
  void send(std::string text, std::function<void(bool)> done) override {
    if (mail_page == nullptr) {
      done(false);
      return;
    }
    mail_page->send(false, std::move(text), std::move(done));
  }
};

vmr_rooms_list::mail_interface& rooms_mails() {
  static page_mails mails;
  return mails;
}

void forget_mail_page(GtkWidget*, gpointer) { mail_page = nullptr; }

}  // namespace

vmr_rooms_list::logger_interface& rooms_logger() {
  static database_logger logger;
  return logger;
}

void register_status_logging() {
  vmr_restore::record_status = [](vmr_io::rf_address cube, bool error, vmr_io::ratio duty,
                                  int slots) {
    if (auto* logger = dynamic_cast<vmr_rooms_list::deleting::status_logger_interface*>(
            &rooms_logger())) {
      logger->update_status(cube, error, duty, slots);
    }
  };
}

GtkWidget* scrolled_page(GtkWidget* page, GtkPolicyType vertical) {
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, vertical);
  gtk_container_add(GTK_CONTAINER(scrolled), page);
  if (GTK_IS_CONTAINER(page)) {
    gtk_container_set_focus_hadjustment(
        GTK_CONTAINER(page), gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled)));
    gtk_container_set_focus_vadjustment(
        GTK_CONTAINER(page), gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)));
  }
  return scrolled;
}

namespace {

using vmr_trace::trace_type;

// The main window's "destroy", before its pages go: the database sink closes (and traces
// its last lines) while the trace page still exists.
void close_database_logging(GtkWidget*, gpointer) {
  try {
    if (vmr_database_page::reading_logger* logger = vmr_database_page::get_logger()) {
      logger->base.invalidate();
    }
  } catch (...) {
    vmr_trace::log_fault("Close_Database_Logging");
  }
}

// Trace lines collected before the trace page exists, shown once the window is up.
struct queued_message {
  trace_type mode;
  std::string text;
};
std::vector<queued_message> queued_messages;

std::string style_sheet_name = "varmora.css";

const textora::character_mapping& lower_case() {
  static const textora::character_mapping map("ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                              "abcdefghijklmnopqrstuvwxyz");
  return map;
}

// The style sheet's parsing-error signal: an error line shown after start-up.
void on_error(GtkCssProvider*, GtkCssSection*, GError* error, gpointer) {
  queued_messages.push_back(
      {trace_type::error_text, "CSS loading from " + textora::quoted::quote(style_sheet_name) +
                                   " fault: " + (error != nullptr ? error->message : "")});
}

void load_style_sheet() {
  try {
    if (!gtk::missed::file_test(style_sheet_name, gtk::missed::file_test_exists)) return;
    glib::object::ref_ptr<GtkCssProvider> provider =
        glib::object::ref_ptr<GtkCssProvider>::adopt(gtk_css_provider_new());
    g_signal_connect(provider.get(), "parsing-error", G_CALLBACK(on_error), nullptr);
    const std::size_t reported = queued_messages.size();
    glib::object::error_ptr error;
    const bool loaded = gtk_css_provider_load_from_path(provider.get(), style_sheet_name.c_str(),
                                                        glib::object::out_param(error));
    // A sheet with parsing errors is left out as a whole.
    if (loaded && !error && queued_messages.size() == reported) {
      gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                GTK_STYLE_PROVIDER(provider.get()),
                                                GTK_STYLE_PROVIDER_PRIORITY_USER);
    }
  } catch (...) {
  }
}

// The application icon at 16, 24 and 32 pixels, in that order.
void set_icons(GtkWindow* window) {
  const glib::object::ref_ptr<GdkPixbuf> pictures[] = {image_varmora_16_xpm::get_pixbuf(),
                                                       image_varmora_24_xpm::get_pixbuf(),
                                                       image_varmora_32_xpm::get_pixbuf()};
  GList* icons = nullptr;
  for (const auto& picture : pictures) icons = g_list_append(icons, picture.get());
  gtk_window_set_icon_list(window, icons);
  g_list_free(icons);
}

// A tab of the main notebook: its text comes from the style sheet.
GtkWidget* tab_label(vmr_trace::gtk_style_label_kind kind) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_box_pack_start(GTK_BOX(box), vmr_trace::gtk_style_label_new(kind)->get_widget(), TRUE, TRUE,
                     0);
  gtk_widget_show_all(box);
  return box;
}

// A side tab of the settings notebook: a styled label turned upright.
GtkWidget* side_tab_label(vmr_trace::gtk_style_label_kind kind) {
  GtkWidget* label = vmr_trace::gtk_style_label_new(kind)->get_widget();
  gtk_label_set_angle(GTK_LABEL(label), 90.0);
  gtk_widget_show(label);
  return label;
}

// The MQTT connections of the listeners (TCP and WebSocket) go to the program's broker, which
// takes the page's publishing permission, queue bounds and protocol trace; at the MQTT
// listener's connection cap it ends the connection that has waited longest for its CONNECT.
void connect_listeners_to_broker() {
  vmr_settings_page::set_broker_connection_maker(
      [](sockets::server::connections_server& listener, sockets::server::buffer_length input_size,
         sockets::server::buffer_length output_size,
         std::int32_t max_subscriptions) -> sockets::server::connection* {
        vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state;
        if (broker == nullptr) return nullptr;
        return new vmr_io::vmr_mqtt_client(*broker, &listener, input_size, output_size,
                                           max_subscriptions);
      });
  vmr_settings_page::set_broker_room_maker([](sockets::server::connections_server& listener) {
    vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state;
    return broker != nullptr && broker->drop_longest_unconnected(listener);
  });
  vmr_settings_page::listeners& servers = vmr_settings_page::program_listeners();
  servers.on_mqtt_start = [](bool enable_list, const vmr_settings_page::topic_set& topics,
                             std::int32_t queue_size, sockets::server::octet_count queued_octets) {
    vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state;
    if (broker == nullptr) return;
    broker->set_queue_size(queue_size);
    broker->set_max_queued_octets(queued_octets);
    if (enable_list) {
      broker->enable_publishing(topics);
    } else {
      broker->disable_publishing();
    }
  };
  servers.on_mqtt_trace = [](bool on) {
    if (vmr_mqtt_server::state::vmr_server_state* broker = vmr_io::mqtt_state) {
      broker->set_tracing_flags(on ? sockets::mqtt::server::trace_all : 0);
    }
  };
}

// The settings notebook, and its control page.
struct settings_pages {
  GtkWidget* notebook = nullptr;
  vmr_control_page::vmr_control control = nullptr;
};

// The settings notebook, its tabs on the left, each page in a scrolled window.
settings_pages add_settings_notebook(GtkWidget* notebook) {
  GtkWidget* settings = gtk_notebook_new();
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(settings), GTK_POS_LEFT);
  // A screen reader says a tab strip's name before its tabs.
  atk_object_set_name(gtk_widget_get_accessible(settings), "Settings pages");
  // The listeners the page switches (set before the page restores their stored switches).
  connect_listeners_to_broker();
  vmr_settings_page::set_servers(&vmr_settings_page::program_listeners());
  gtk_notebook_append_page(GTK_NOTEBOOK(settings),
                           scrolled_page(vmr_settings_page::gtk_settings_new()->get_widget()),
                           side_tab_label(vmr_trace::gtk_style_label_kind::general_label));
  mail_page = vmr_mail_page::gtk_mail_new();
  g_signal_connect(mail_page->get_widget(), "destroy", G_CALLBACK(forget_mail_page), nullptr);
  gtk_notebook_append_page(GTK_NOTEBOOK(settings), scrolled_page(mail_page->get_widget()),
                           side_tab_label(vmr_trace::gtk_style_label_kind::e_mail_label));
  // The database page, after the trace box: its silent start reports into it.
  gtk_notebook_append_page(GTK_NOTEBOOK(settings),
                           scrolled_page(vmr_database_page::gtk_database_new()->get_widget()),
                           side_tab_label(vmr_trace::gtk_style_label_kind::database_label));
  // The control page; its destruction with the main window stops the control script.
  const vmr_control_page::vmr_control control = vmr_control_page::gtk_control_new();
  gtk_notebook_append_page(GTK_NOTEBOOK(settings), scrolled_page(control->get_widget()),
                           side_tab_label(vmr_trace::gtk_style_label_kind::control_label));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), settings,
                           tab_label(vmr_trace::gtk_style_label_kind::settings_label));
  return {settings, control};
}

// The end of a run that never reached the main loop: exiting from now on, the worker
// woken and shut down as after a closed window.
void exit_early() {
  vmr_trace::set_exiting();
  if (!vmr_io::is_terminated()) {
    try {
      vmr_io::wake_up();
    } catch (...) {
    }
  }
  vmr_io::exit_handler();
}

// A duration setting in minutes; a text that is no number leaves `value` as it is.
void restore_minutes(const char* key, const char* default_text, std::atomic<vmr_io::duration>& value) {
  try {
    const float minutes =
        textora::floats::value(gtk::recent_manager_keys::restore(key, default_text));
    const double seconds = static_cast<double>(minutes) * 60.0;
    // A duration that is not positive would stop the timers that use it: keep the default.
    if (!(seconds > 0.0 && seconds < 9.2e9)) return;
    value.store(std::chrono::duration_cast<vmr_io::duration>(
        std::chrono::duration<double>(seconds) + std::chrono::duration<double, std::nano>(0.5)));
  } catch (...) {
  }
}

// The end of a run that got as far as a trace file: its last line, then closing it.
void close_trace_file() {
  try {
    if (vmr_trace::trace_open.load()) {
      vmr_trace::trace_to_file(vmr_trace::image(std::chrono::system_clock::now(), true) +
                                   " Exiting and closing the trace file",
                               trace_type::message_text);
      vmr_trace::close_trace();
    }
  } catch (...) {
  }
}

void log_critical(const std::string& text) {
  g_log(vmr_trace::log_domain, G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
}

// The Monitor's and the Graphs page's rooms, whose widgets grow with the house, are hidden
// while another page is in front: restyling the window at every move of the keyboard focus
// went through each room's rows, tabs and controls, shown or not. Each entry: the page and
// what it holds.
std::vector<std::pair<GtkWidget*, GtkWidget*>> hidden_behind;

void on_main_page_switch(GtkNotebook*, GtkWidget* coming, guint, gpointer) {
  for (const auto& [page, content] : hidden_behind) gtk_widget_set_visible(content, page == coming);
}

void keep_behind_hidden(GtkNotebook* notebook, GtkWidget* page, GtkWidget* content) {
  if (page == nullptr || content == nullptr) return;
  if (hidden_behind.empty()) {
    g_signal_connect(notebook, "switch-page", G_CALLBACK(on_main_page_switch), nullptr);
    // The notebook switches pages while its pages go: what they held is gone by then.
    g_signal_connect(notebook, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       g_signal_handlers_disconnect_by_func(
                           widget, reinterpret_cast<gpointer>(&on_main_page_switch), nullptr);
                       hidden_behind.clear();
                     }),
                     nullptr);
  }
  hidden_behind.emplace_back(page, content);
}

}  // namespace

main_pages add_pages(GtkWidget* window, vmr_rooms_list::rooms_list_record* view) {
  GtkWidget* notebook = gtk_notebook_new();
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(notebook), GTK_POS_TOP);
  atk_object_set_name(gtk_widget_get_accessible(notebook), "Main pages");
  vmr_settings_page::pages = notebook;
  gtk_container_add(GTK_CONTAINER(window), notebook);

  restore_minutes("graph-width", "1", vmr_io::graph_width);
  restore_minutes("temperature-timeout", "5", vmr_io::temperature_timeout);
  restore_minutes("scan-timeout", "2", vmr_io::scan_timeout);
  restore_minutes("scan-period", "5", vmr_io::scan_period);

  vmr_trace::trace_box trace_page = vmr_trace::gtk_trace_box_new();
  vmr_io::set_trace_box(trace_page);

  vmr_rooms_list::set_trace_box(trace_page);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), trace_page->get_widget(),
                           tab_label(vmr_trace::gtk_style_label_kind::trace_label));

  // The monitor (the graphs overview) and the graphs pages, which the rooms view feeds. Each
  // scrolls its rows of curves above its time axis and controls; the row of controls, wider
  // than a small screen with large text, scrolls sideways by itself.
  const vmr_graphs::graphs_pair graphs = vmr_graphs::gtk_graphs_new();
  if (graphs.overview != nullptr) {
    GtkWidget* monitor = scrolled_page(graphs.overview->get_widget(), GTK_POLICY_NEVER);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), monitor,
                             tab_label(vmr_trace::gtk_style_label_kind::monitor_label));
    keep_behind_hidden(GTK_NOTEBOOK(notebook), monitor, gtk_bin_get_child(GTK_BIN(monitor)));
  }
  GtkWidget* history_page = nullptr;
  if (graphs.history != nullptr) {
    history_page = scrolled_page(graphs.history->get_widget(), GTK_POLICY_NEVER);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), history_page,
                             tab_label(vmr_trace::gtk_style_label_kind::graphs_label));
  }

  // Then, in this order: the settings notebook (general, e-mail, database and control
  // pages; the presets page follows the rooms view), the rooms view, which becomes the device
  // I/O layer's GUI and the first page ("Overview").
  const settings_pages settings = add_settings_notebook(notebook);
  vmr_schedule::init();
  vmr_cube_topology::init();
  register_status_logging();
  vmr_rooms_list::version_check = &vmr_version_check::get_version;
  vmr_rooms_list::version_check_cancel = &vmr_version_check::cancel;
  vmr_rooms_list::rooms_list rooms = view;
  if (rooms == nullptr) {
    rooms = vmr_rooms_list::gtk_rooms_list_new(graphs.history, graphs.overview, &rooms_mails(),
                                               &rooms_logger(), settings.control,
                                               GTK_NOTEBOOK(notebook));
  } else {
    rooms->initialize(graphs.history, graphs.overview, &rooms_mails(), &rooms_logger(),
                      GTK_NOTEBOOK(notebook));
  }
  // The presets page over the rooms view, its shortcuts bound to the view's run buttons.
  const vmr_shortcuts_page::vmr_shortcuts presets = vmr_shortcuts_page::gtk_shortcuts_new(rooms, 10);
  for (int no = 1; no <= presets->shorcut_count; ++no) {
    vmr_shortcuts_page::add_button(presets, no, rooms->get_play_button(no));
  }
  gtk_notebook_append_page(GTK_NOTEBOOK(settings.notebook), scrolled_page(presets->get_widget()),
                           side_tab_label(vmr_trace::gtk_style_label_kind::presets_label));
  vmr_io::set_gui(rooms);
  gtk_notebook_insert_page(GTK_NOTEBOOK(notebook), rooms->get_widget(),
                           tab_label(vmr_trace::gtk_style_label_kind::overview_label), 0);

  if (graphs.history != nullptr) {
    keep_behind_hidden(GTK_NOTEBOOK(notebook), history_page, graphs.history->pages);
  }
  return {notebook, rooms, trace_page, graphs};
}

void hide_pages_behind(GtkWidget* notebook) {
  const gint current = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook));
  on_main_page_switch(GTK_NOTEBOOK(notebook),
                      gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), current), 0, nullptr);
}

namespace {

int start_and_run(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gtk::accessible_names::name_controls();  // screen readers: every control has a name
  // A close request sent to each of the program's windows reaches the tooltip's as well.
  gtk::missed::keep_popups_open();

  // Log messages of every domain go through the router's handler; the device I/O layer's
  // filter drops the known harmless ones and makes those of GTK and of the libraries below
  // it (the accessibility bridge logs without a domain) lines of the trace page. The GTK
  // extensions' and the program's own faults open the trace window, with the call stack of
  // the logging thread. They come first: the settings' recently-used list starts
  // below, and what GIO says of its file monitor then is a line of the page too.
  for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "Lumbra+", "HVX"}) {
    gtk::main::router::call_stack::set_log_trace(domain, GLogLevelFlags(~0U));
  }
  gtk::main::router::call_stack::set_log_trace();

  // What an earlier run ended while writing the settings left beside them (a copy of every
  // setting each) goes before anything is written there.
  gtk::recent_manager_keys::remove_stale_temporaries();

  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (textora::is_prefix("--restore=", argument, lower_case())) {
      const vmr_settings_page::messages_queues lines = vmr_settings_page::replace_settings(
          std::string(argument.substr(std::string_view("--restore=").size())));
      for (const vmr_io::trace_request& line : lines) {
        queued_messages.push_back({line.mode, line.message});
      }
    } else if (textora::is_prefix("--load-css=", argument, lower_case())) {
      style_sheet_name = std::string(argument.substr(std::string_view("--load-css=").size()));
      if (!gtk::missed::file_test(style_sheet_name, gtk::missed::file_test_exists)) {
        const std::string text =
            "CSS file " + textora::quoted::quote(style_sheet_name) + " does not exist\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        exit_early();
        return 1;
      }
    }
  }

  load_style_sheet();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk_window_set_title(GTK_WINDOW(window), "Varmora 5.1");
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk::missed::delete_event_handler), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(vmr_io::destroy_handler), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(close_database_logging), nullptr);

  // The place and size before the window is first shown, so that it opens there; the
  // maximised state too, so that it opens maximised rather than jumping to it.
  {
    const layout fitted = window_layout(gdk_screen_get_default());
    gtk_window_set_default_size(GTK_WINDOW(window), fitted.width, fitted.height);
    gtk_window_move(GTK_WINDOW(window), fitted.x, fitted.y);
    if (gtk::recent_manager_keys::restore("maximized", "off") == "on") {
      gtk_window_maximize(GTK_WINDOW(window));
    }
  }
  set_icons(GTK_WINDOW(window));

  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(200), 50000);

  vmr_icon_factory::init();

  vmr_io::host = gtk::recent_manager_keys::restore("host", "");
  vmr_io::cube_address = gtk::recent_manager_keys::restore("cube", "");
  vmr_io::discovery_on.store(gtk::recent_manager_keys::restore("discovery", "on") == "on");
  vmr_io::elv_trace.store(gtk::recent_manager_keys::restore("elv-trace", "on") == "on");

  const std::string trace_file = textora::trim(gtk::recent_manager_keys::restore("trace-file", ""));
  if (!trace_file.empty()) vmr_trace::open_trace(trace_file, nullptr);

  const main_pages built = add_pages(window);
  GtkWidget* notebook = built.notebook;
  vmr_rooms_list::rooms_list rooms = built.rooms;
  vmr_trace::trace_box trace_page = built.trace;

  g_idle_add(&restore_layout, nullptr);
  // The view's commands are hidden before the window is first shown: shown all at once
  // they ask for about twice the width of a large screen, and the window would open, and
  // stay for a moment, that wide.
  gtk_widget_show_all(notebook);
  rooms->hide_mode();
  hide_pages_behind(notebook);
  gtk_widget_show(window);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 0);
  vmr_io::store_id = g_timeout_add(2000, &store_layout, nullptr);

  for (const queued_message& message : std::exchange(queued_messages, {})) {
    trace_page->trace(message.text, message.mode);
  }

  gtk_main();

  vmr_io::exit_handler();
  // A database connection still waiting on its server ends within its time-outs.
  vmr_database_page::finish_threads();
  close_trace_file();
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  vmr_trace::trace_exceptions(true);
  try {
    // The broker first: the worker publishes into it from its first gateway on.
    vmr_mqtt_server::state::create();
    vmr_io::start();
    const int status = start_and_run(argc, argv);
    vmr_mqtt_server::state::finalize();
    if (vmr_io::is_abandoned()) {
      // The worker still runs and uses the program's static objects (the request registry
      // among them): they must not be destroyed under it. Everything to keep is saved by now
      // (the trace file is closed), so the process ends without the static destructors.
      std::fflush(nullptr);
      std::_Exit(status);
    }
    return status;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      std::string text = "Fatal error: " + vmr_trace::exception_information(error);
      const std::string stack = vmr_trace::exception_call_stack(error);
      if (!stack.empty()) text += "\n" + stack;
      log_critical(text);
    } catch (...) {
    }
    exit_early();
    vmr_mqtt_server::state::finalize();
    close_trace_file();
    return 1;
  }
}

layout fit_layout(layout stored, int screen_width, int screen_height) {
  return fit_layout(stored, layout{0, 0, screen_width, screen_height}, frame_sizes{});
}

layout fit_layout(layout stored, const layout& area, const frame_sizes& frame) {
  const int across = frame.left + frame.right;
  const int down = frame.top + frame.bottom;
  layout result = stored;
  result.width = std::min(std::max(result.width, 200), std::max(area.width - across, 1));
  result.height = std::min(std::max(result.height, 100), std::max(area.height - down, 1));
  result.x = std::max(result.x, area.x);
  result.y = std::max(result.y, area.y);
  const int right = area.x + area.width;
  const int bottom = area.y + area.height;
  if (result.x + result.width + across > right) result.x = std::max(right - result.width - across, area.x);
  if (result.y + result.height + down > bottom) result.y = std::max(bottom - result.height - down, area.y);
  return result;
}

layout first_layout(int screen_width, int screen_height) {
  layout result;
  result.width = std::min(1024, std::max(screen_width, 200));
  result.height = std::min(680, std::max(screen_height, 100));
  result.x = std::max((screen_width - result.width) / 2, 0);
  result.y = std::max((screen_height - result.height) / 2, 0);
  return result;
}

namespace {

// The work area of `monitor` (the primary one for null): it leaves out the desktop's panels
// and docks, and a window placed over one is partly out of reach.
layout work_area(GdkScreen* screen, GdkMonitor* monitor = nullptr) {
  GdkDisplay* display = gdk_screen_get_display(screen);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle work{};
  if (monitor != nullptr) {
    gdk_monitor_get_workarea(monitor, &work);
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    work = {0, 0, gdk_screen_get_width(screen), gdk_screen_get_height(screen)};
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return {work.x, work.y, work.width, work.height};
}

// What the window manager's frame adds around the shown main window; nothing before it is
// shown.
frame_sizes frame_of(GtkWidget* window) {
  frame_sizes frame;
  if (GdkWindow* shown = gtk_widget_get_window(window)) {
    GdkRectangle outer{};
    gdk_window_get_frame_extents(shown, &outer);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(shown, &x, &y);
    const int width = gdk_window_get_width(shown);
    const int height = gdk_window_get_height(shown);
    frame = {std::max(x - outer.x, 0), std::max(y - outer.y, 0),
             std::max(outer.x + outer.width - x - width, 0),
             std::max(outer.y + outer.height - y - height, 0)};
  }
  return frame;
}

}  // namespace

layout window_layout(GdkScreen* screen, const frame_sizes& frame) {
  const layout area = work_area(screen);
  layout stored = first_layout(area.width, area.height);
  stored.x += area.x;
  stored.y += area.y;
  // A first start has no stored size: the window opens large enough for the tree, centred.
  if (!gtk::recent_manager_keys::restore("width", "").empty()) {
    stored.height = restore_integer("height", stored.height);
    stored.width = restore_integer("width", stored.width);
    stored.x = restore_integer("x", 0);
    stored.y = restore_integer("y", 0);
  }
  return fit_layout(stored, area, frame);
}

gboolean restore_layout(gpointer) {
  try {
    GtkWindow* window = GTK_WINDOW(vmr_trace::window);
    // Shown by now: a window manager's frame has its size, which must fit as well.
    const layout fitted =
        window_layout(gtk_widget_get_screen(vmr_trace::window), frame_of(vmr_trace::window));
    gtk_window_resize(window, fitted.width, fitted.height);
    gtk_window_move(window, fitted.x, fitted.y);
  } catch (...) {
  }
  // The search for gateways: a LAN scan when discovery is on, else a connection to the
  // configured gateway.
  try {
    if (vmr_io::discovery_on.load()) {
      vmr_io::scan(vmr_io::host);
    } else {
      vmr_io::add_manually(vmr_io::cube_address);
    }
  } catch (...) {
    g_log(vmr_trace::log_domain, G_LOG_LEVEL_WARNING, "%s",
          ("Failed to start the search for cubes: " +
           glib::object::current_exception_information())
              .c_str());
  }
  return G_SOURCE_REMOVE;
}

gboolean store_layout(gpointer) {
  if (vmr_trace::exiting.load()) return G_SOURCE_CONTINUE;
  try {
    GtkWindow* window = GTK_WINDOW(vmr_trace::window);
    static int maximized = -1;
    const int now_maximized = gtk_window_is_maximized(window) ? 1 : 0;
    if (now_maximized != maximized) {
      gtk::recent_manager_keys::store("maximized", now_maximized == 1 ? "on" : "off");
      maximized = now_maximized;
    }
    // The maximised size is the screen's: the size and place to come back to stay stored.
    if (now_maximized == 1) return G_SOURCE_CONTINUE;
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    // A window that grew past the work area of its monitor (contents that asked for more
    // room than the screen has) goes back inside it, and is never stored larger: the next
    // start would open it off the screen again.
    if (GdkWindow* shown = gtk_widget_get_window(vmr_trace::window)) {
      GdkScreen* screen = gtk_widget_get_screen(vmr_trace::window);
      const layout area = work_area(
          screen, gdk_display_get_monitor_at_window(gdk_screen_get_display(screen), shown));
      const layout fitted = fit_layout({x, y, width, height}, area, frame_of(vmr_trace::window));
      if (fitted.width < width || fitted.height < height) {
        gtk_window_resize(window, fitted.width, fitted.height);
        gtk_window_move(window, fitted.x, fitted.y);
        x = fitted.x;
        y = fitted.y;
        width = fitted.width;
        height = fitted.height;
      }
    }
    // Only what moved is stored (the store also skips a value it already holds).
    static int stored[4] = {-1, -1, -1, -1};
    const int now[4] = {x, y, width, height};
    const char* const keys[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      if (now[i] == stored[i]) continue;
      gtk::recent_manager_keys::store(keys[i], textora::integers::image(now[i]));
      stored[i] = now[i];
    }
    return G_SOURCE_CONTINUE;
  } catch (...) {
    const std::string text =
        "Failed to store window layout: " + glib::object::current_exception_information();
    g_log(vmr_trace::log_domain, G_LOG_LEVEL_WARNING, "%s", text.c_str());
    vmr_io::store_id = 0;
    return G_SOURCE_REMOVE;
  }
}

int restore_integer(const std::string& key, int default_value) {
  try {
    return textora::integers::value(
        gtk::recent_manager_keys::restore(key, textora::integers::image(default_value)));
  } catch (...) {
    return default_value;
  }
}

}  // namespace varmora
