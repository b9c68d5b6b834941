// The commands on gateway connections: adding gateways by address, scanning a LAN segment,
// and disconnecting, reconnecting and rebooting the selected gateway.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "gtk/missed.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_settings_page.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list {

namespace {

// Handles the button clicks that act on gateways. Adding and scanning share make_dialog, which
// ties a heap record holding the entry to a modal dialog and returns at once; the work happens
// later in the response handler, which reads the entry and destroys the dialog, and with it the
// record. Disconnect, reconnect and reboot go through selected_cube, which turns the click into
// one flag of update_selected_cube. Reboot asks first and gets there from its own response
// handler. Handlers end in a catch that logs, so that no C++ exception runs into GTK's C code.
struct dialog_texts {
  const char* title;
  const char* ok_tip;
  const char* cancel_tip;
};

// Frees the record when GTK destroys the dialog, whichever way that comes about: a response, the
// parent window going away, or the failure path of make_dialog. Other code must not delete the
// record.
void on_dialog_destroy(GtkWidget*, gpointer record) {
  delete static_cast<add_dialog>(record);
}

// A modal dialog with an address entry, OK and Cancel; shown with `text` in the entry.
add_dialog make_dialog(const dialog_texts& texts, const std::string& text, const char* entry_tip,
                       void (*response)(GtkDialog*, gint, gpointer)) {
  // The unique_ptr owns the record only until the destroy handler is connected. From the release
  // on, the dialog owns it, and the plain pointer is valid as long as the dialog lives.
  auto record = std::make_unique<add_dialog_record>();
  GtkWidget* dialog = gtk_dialog_new();
  record->dialog = dialog;
  gtk_window_set_title(GTK_WINDOW(dialog), texts.title);
  // Without a main window the dialog is shown with no parent, and the destroy-with-parent setting
  // below has nothing to act on.
  if (vmr_trace::window != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vmr_trace::window));
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), record.get());
  auto* owned = record.release();
  try {
    gtk_widget_realize(dialog);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(content), 3);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 0);
    owned->edit = gtk_entry_new();
    gtk_entry_set_alignment(GTK_ENTRY(owned->edit), 0.0F);
    gtk_entry_set_max_width_chars(GTK_ENTRY(owned->edit), 40);
    // Enter in the entry answers OK. This works only together with the can-default flag on the OK
    // button and the default response set further down.
    gtk_entry_set_activates_default(GTK_ENTRY(owned->edit), TRUE);
    gtk_box_pack_start(GTK_BOX(box), owned->edit, TRUE, TRUE, 0);
    if (!text.empty()) gtk_entry_set_text(GTK_ENTRY(owned->edit), text.c_str());
    if (entry_tip != nullptr) gtk_widget_set_tooltip_text(owned->edit, entry_tip);
    GtkWidget* ok = gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_OK, "_OK",
                                                       "gtk-ok", true, GTK_ICON_SIZE_BUTTON, 3,
                                                       texts.ok_tip);
    gtk_widget_set_can_default(ok, TRUE);
    (void)gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "_Cancel",
                                             "gtk-cancel", true, GTK_ICON_SIZE_BUTTON, 3,
                                             texts.cancel_tip);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(response), owned);
    gtk_widget_show_all(dialog);
  } catch (...) {
    // Destroying the dialog runs on_dialog_destroy, which deletes the record too; a delete here
    // would free it twice.
    gtk_widget_destroy(dialog);
    throw;
  }
  // The callers drop this pointer: the response handler gets the same record as its user data.
  return owned;
}

// Brings the gateway buttons into line with the selected gateway and does what the flags ask.
void selected_cube(rooms_list rooms, bool do_reconnect, bool do_disconnect, bool do_reboot,
                   const char* name) {
  try {
    // The guard is taken here because update_selected_cube takes none itself. It sits inside the
    // try, so it is released before the catch block logs.
    const vmr_io::io_blocker guard;
    // update_selected_cube catches and logs its own faults under its own name; `name` is for what
    // fails around it, such as taking the guard.
    rooms->update_selected_cube(do_reconnect, do_disconnect, do_reboot);
  } catch (...) {
    log_fault(name);
  }
}

}  // namespace

std::string own_address() {
  // The host name of a Debian machine resolves to 127.0.1.1, which selects no adapter: an
  // adapter's own address is the better proposal.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    std::string found;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
      // An adapter may be listed without an address, so the pointer is tested before the family is
      // read. The family test is also what makes the cast to sockaddr_in below valid.
      if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
      if ((item->ifa_flags & IFF_UP) == 0 || (item->ifa_flags & IFF_LOOPBACK) != 0) continue;
      std::array<char, INET_ADDRSTRLEN> text{};
      const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr) {
        found = text.data();
        break;
      }
    }
    freeifaddrs(list);
    if (!found.empty()) return found;
  }
  std::array<char, 256> name{};
  // One byte less than the buffer is offered: the zeroed last byte ends the text even when a long
  // name is cut without a terminator.
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  addrinfo hints{};
  // Restricting the answer to IPv4 is what allows ai_addr to be read as a sockaddr_in below.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(name.data(), nullptr, &hints, &result) != 0 || result == nullptr) return {};
  std::array<char, INET_ADDRSTRLEN> text{};
  const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  std::string found;
  if (inet_ntop(AF_INET, &address->sin_addr, text.data(), text.size()) != nullptr) {
    found = text.data();
  }
  freeaddrinfo(result);
  return found;
}

void on_add(GtkWidget*, rooms_list) {
  try {
    (void)make_dialog({"Enter address of a MAX! cube", "Connect to the cube", "Cancel address input"},
                      {}, nullptr, on_add_response);
  } catch (...) {
    log_fault("On_Add");
  }
}

// Any answer but OK, closing the window included, just destroys the dialog.
void on_add_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* record = static_cast<add_dialog>(data);
  try {
    if (response == GTK_RESPONSE_OK) {
      // The entry must be read before the destroy below, which frees both the widget and the
      // record.
      vmr_io::add_manually(gtk_entry_get_text(GTK_ENTRY(record->edit)));
    }
  } catch (...) {
    log_fault("On_Add_Response");
  }
  // Outside the try, so the dialog closes even when adding the address has failed.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_scan(GtkWidget*, rooms_list) {
  try {
    (void)make_dialog(
        {"Enter address of the host", "Scan LAN for the cube", "Cancel host name or address input"},
        own_address(),
        "The address must belong to this machine. When the machine has several configured "
        "network adapters it has an address for each of them. Specify the one corresponding to "
        "the LAN segment you want to scan for cubes.",
        on_scan_response);
  } catch (...) {
    log_fault("On_Scan");
  }
}

void on_scan_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* record = static_cast<scan_dialog>(data);
  try {
    if (response != GTK_RESPONSE_OK) {
      gtk_widget_destroy(GTK_WIDGET(dialog));
      return;
    }
    // Copied out while the entry still exists; the record is not to be touched once the dialog is
    // destroyed.
    vmr_io::host = gtk_entry_get_text(GTK_ENTRY(record->edit));
    // The modal dialog goes before the scan starts, so it does not stay in front of the main
    // window meanwhile.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    vmr_settings_page::update_host();
    const vmr_io::io_blocker guard;
    vmr_io::scan(vmr_io::host);
  } catch (...) {
    log_fault("On_Scan_Response");
  }
}

void on_disconnect(GtkWidget*, rooms_list rooms) {
  selected_cube(rooms, false, true, false, "On_Disconnect");
}
void on_reconnect(GtkWidget*, rooms_list rooms) {
  selected_cube(rooms, true, false, false, "On_Reconnect");
}
void on_reboot(GtkWidget*, rooms_list rooms) {
  // A reboot cuts every device of the gateway off for a while: it is asked first, with
  // Cancel as the answer Enter gives.
  try {
    // With no gateway selected the address equals the default one, and there is nothing to ask.
    const rf_address cube = rooms->get_selected_cube();
    if (cube == rf_address{}) return;
    // For a widget that is in no window, GTK returns the topmost widget it finds, which need not
    // be a window; hence the test before the cast.
    GtkWidget* top = gtk_widget_get_toplevel(rooms->get_widget());
    GtkWidget* dialog = gtk_message_dialog_new(
        gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Reboot the cube %s?",
        elv::image(cube).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Reboot cube");
    constexpr const char* consequence =
        "Its thermostats and other devices are out of reach until it is back.";
    // Passed through "%s" because the function takes a printf format, not plain text.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", consequence);
    vmr_trace::name_box(dialog, nullptr, "Reboot cube",
                        "Reboot the cube " + elv::image(cube) + "? " + consequence);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Reboot", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The unary plus turns the lambda into the plain function pointer that G_CALLBACK can cast. It
    // can capture nothing, so `rooms` travels as the user data.
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                       // Only the dialog is destroyed here; `response` and `data` are plain
                       // arguments and stay usable after it.
                       gtk_widget_destroy(GTK_WIDGET(self));
                       if (response == GTK_RESPONSE_OK) {
                         selected_cube(static_cast<rooms_list>(data), false, false, true,
                                       "On_Reboot");
                       }
                     }),
                     rooms);
    gtk_widget_show_all(dialog);
  } catch (...) {
    log_fault("On_Reboot");
  }
}

}  // namespace vmr_rooms_list
