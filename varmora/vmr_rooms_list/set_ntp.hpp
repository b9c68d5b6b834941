// The NTP servers dialog: shows a cube's list of time servers as one comma-separated line,
// lets the user edit it and sends the edited list to the cube. As hints it shows the time
// servers configured in the operating system and how far the cube's clock is off. GTK thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list::set_ntp {

using vmr_io::rf_address;
using servers_list = vmr_io::elv::servers_list;

// The dialog's own data, kept on the GtkDialog (it goes when the dialog is finalized).
struct ntp_dialog_record {
  rooms_list list = nullptr;
  rf_address cube{};
  GtkWidget* servers = nullptr;  // the GtkEntry of the edited list
};
using ntp_dialog = GtkDialog*;

// The root of the operating system's configuration files read for the hint ("/").
extern std::string system_root;

// The text form of a list: the names in the set's order separated by ", ".
[[nodiscard]] std::string image(const servers_list::set& list);

// Opens the dialog for the gateway of the rooms view's selected row and returns at once;
// returns the dialog, or null when none was opened (and then the view's NTP button is hidden).
ntp_dialog set_selected_ntp(rooms_list rooms);

// The dialog's "response" handler.
void on_response(GtkDialog* self, gint response, gpointer = nullptr);

// The dialog's record, null for another widget.
[[nodiscard]] ntp_dialog_record* get_record(GtkDialog* dialog);

// " in VMR_Rooms_List.Set_NTP." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

}  // namespace vmr_rooms_list::set_ntp
