/*
 * Lets the user edit the time server list of the selected gateway in a modal dialog.
 * set_selected_ntp builds the dialog and returns while it is still open; the gateway address and
 * the entry reach on_response through a record attached to the dialog. On OK, on_response looks
 * the gateway up again and hands its client the entry's text as typed. Whatever the outcome, it
 * then destroys the dialog, and the record goes with it.
 */
#include "vmr_rooms_list/set_ntp.hpp"

#include <exception>

#include "gtk/missed.hpp"
#include "platform/vmr_user.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list::set_ntp {

namespace {

// The record is stored and looked up under this one key, so a dialog that lacks it gives null in
// get_record.
constexpr const char* record_key = "vmr-ntp-dialog-record";

// Runs as the destroy notification of the dialog's data, so no other code here deletes the record.
void free_record(gpointer data) { delete static_cast<ntp_dialog_record*>(data); }

void pack(GtkWidget* box, GtkWidget* widget, guint padding) {
  gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, padding);
}

}  // namespace

std::string system_root = "/";

// Positions in the set start at 1, and the separator goes before each name but the first: the
// names a and b give "a, b", an empty set gives an empty string.
std::string image(const servers_list::set& list) {
  std::string result;
  for (std::int32_t index = 1; index <= list.get_size(); ++index) {
    if (index > 1) result += ", ";
    result += list.get(containers::position{index});
  }
  return result;
}

ntp_dialog_record* get_record(GtkDialog* dialog) {
  if (dialog == nullptr) return nullptr;
  return static_cast<ntp_dialog_record*>(g_object_get_data(G_OBJECT(dialog), record_key));
}

std::string where(std::string_view name) {
  return " in VMR_Rooms_List.Set_NTP." + std::string(name);
}

ntp_dialog set_selected_ntp(rooms_list rooms) {
  // Declared outside the try so that the handler can destroy a dialog left half built, along with
  // the record attached to it.
  GtkWidget* dialog = nullptr;
  try {
    GtkTreeIter row{};
    // Having no selected row and having a gateway without a valid client end alike: the button is
    // hidden and no dialog opens.
    const rf_address cube = rooms->get_selected(row) ? rooms->get_cube(row) : rf_address{};
    const vmr_io::cube_client_handle client =
        cube == rf_address{} ? vmr_io::cube_client_handle() : vmr_io::get_cube(cube);
    if (!client.is_valid()) {
      if (rooms->set_ntp != nullptr) gtk_widget_hide(rooms->set_ntp);
      return nullptr;
    }
    dialog = gtk_dialog_new();
    auto* record = new ntp_dialog_record{rooms, cube, nullptr};
    // From here the dialog owns the record. Its servers field is still null and is set below,
    // before the response handler is connected.
    g_object_set_data_full(G_OBJECT(dialog), record_key, record, free_record);
    gtk_window_set_title(GTK_WINDOW(dialog), "NTP settings");
    if (vmr_trace::window != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vmr_trace::window));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_set_spacing(GTK_BOX(content), 3);

    // The cube's address image is hexadecimal digits only, yet it goes through the escaping
    // printf like every text placed into markup.
    gchar* heading_text =
        g_markup_printf_escaped("<big><b> Set NTP servers for the cube %s </b></big>",
                                vmr_io::elv::image(cube).c_str());
    GtkWidget* heading = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(heading), heading_text);
    g_free(heading_text);
    gtk_label_set_line_wrap(GTK_LABEL(heading), TRUE);
    pack(content, heading, 10);
    pack(content, gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), 0);

    record->servers = gtk_entry_new();
    // A gateway with no list in ntp_servers starts with an empty entry.
    if (const auto known = rooms->ntp_servers.find(cube); known != rooms->ntp_servers.end()) {
      gtk_entry_set_text(GTK_ENTRY(record->servers), image(known->second).c_str());
    }
    gtk_widget_set_tooltip_text(
        record->servers,
        "Specify a comma-separated list of names or IP addresses of the NTP servers to use");
    pack(content, record->servers, 0);

    const servers_list::set system = vmr_user::ntp_servers(system_root);
    if (!system.is_empty()) {
      // The names are escaped because an ampersand or angle bracket in one of them would break the
      // markup.
      gchar* text = g_markup_printf_escaped("<b>OS NTP servers:</b> %s", image(system).c_str());
      GtkWidget* label = gtk_label_new(nullptr);
      gtk_label_set_markup(GTK_LABEL(label), text);
      g_free(text);
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_widget_set_halign(label, GTK_ALIGN_START);
      gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
      gtk_label_set_selectable(GTK_LABEL(label), TRUE);
      pack(content, label, 0);
    }

    const std::string skew =
        "Cube time skew: " +
        vmr_trace::image(std::chrono::duration<double>(client->get_clock_difference()));
    GtkWidget* skew_label = gtk_label_new(skew.c_str());
    gtk_widget_set_halign(skew_label, GTK_ALIGN_START);
    gtk_label_set_xalign(GTK_LABEL(skew_label), 0.0F);
    pack(content, skew_label, 0);

    gtk_widget_realize(dialog);
    GtkWidget* ok = gtk::missed::add_button_from_stock(
        GTK_DIALOG(dialog), GTK_RESPONSE_OK, "_OK", "gtk-ok", true, GTK_ICON_SIZE_BUTTON, 3,
        "Set NTP servers", GTK_RELIEF_NORMAL);
    // GTK can make a button the default only if it is in the dialog and allowed to be the default,
    // so this precedes gtk_dialog_set_default_response.
    gtk_widget_set_can_default(ok, TRUE);
    gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "_Cancel",
                                       "gtk-cancel", true, GTK_ICON_SIZE_BUTTON, 3, "Cancel",
                                       GTK_RELIEF_NORMAL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    gtk_widget_show_all(dialog);
    return GTK_DIALOG(dialog);
  } catch (...) {
    vmr_trace::log_fault(where("On_Set_NTP"));
    if (dialog != nullptr) gtk_widget_destroy(dialog);
    return nullptr;
  }
}

void on_response(GtkDialog* self, gint response, gpointer) {
  try {
    const ntp_dialog_record* record = get_record(self);
    if (response == GTK_RESPONSE_OK && record != nullptr) {
      // The gateway may have gone since the dialog opened, so its client is fetched by address
      // again rather than kept in the record; without a valid one, OK just closes the dialog.
      const vmr_io::cube_client_handle client = vmr_io::get_cube(record->cube);
      if (client.is_valid()) {
        const std::string text = gtk_entry_get_text(GTK_ENTRY(record->servers));
        try {
          client->set_ntp_servers(std::string_view(text));
        } catch (const std::exception& error) {
          // A failure is reported with its reason, but the dialog still closes, so the typed text
          // is not kept.
          vmr_trace::say(std::string("Failed to set NTP: ") + error.what(), "Error",
                         "gtk-dialog-error", false);
        }
      }
    }
  } catch (...) {
    vmr_trace::log_fault(where("On_Response"));
  }
  gtk_widget_destroy(GTK_WIDGET(self));
}

}  // namespace vmr_rooms_list::set_ntp
