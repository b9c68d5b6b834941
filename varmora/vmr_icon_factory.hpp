// The program's own stock icons: its built-in pictures made known to GTK under stock ids,
// so that any widget, and any style sheet (a styled button's "icon-id"), names them by
// text. Also the program's log domain and the escaping of mnemonic labels.
// GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "glib/object.hpp"

namespace vmr_icon_factory {

// The application's own GLib log domain.
inline constexpr const char* vmr_domain = "HVX";

// The stock ids, character for character (two of them have an underscore where the others
// have a hyphen, and two keep the spelling "thremostat": style sheets use these texts).
inline constexpr const char* add_device_icon = "add-device-id";
inline constexpr const char* automatic_icon = "automatic-id";
inline constexpr const char* battery_high_icon = "battery-high-id";
inline constexpr const char* battery_low_icon = "battery-low-id";
inline constexpr const char* boost_icon = "boost-id";
inline constexpr const char* calendar_icon = "calendar-id";
inline constexpr const char* cancel_icon = "cancel-id";
inline constexpr const char* copy_from_icon = "copy-from-id";
inline constexpr const char* cube_icon = "cube-id";
inline constexpr const char* cube_crossed_icon = "cube-crossed-id";
inline constexpr const char* disconnect_icon = "disconnect-id";
inline constexpr const char* eco_button_icon = "eco-button-id";
inline constexpr const char* email_icon = "email-id";
inline constexpr const char* error_link_icon = "error-link-id";
inline constexpr const char* error_no_link_icon = "error-no-link-id";
inline constexpr const char* link_icon = "link-id";
inline constexpr const char* manual_icon = "manual-id";
inline constexpr const char* max_icon = "max-id";
inline constexpr const char* move_icon = "move-id";
inline constexpr const char* network_scan_icon = "network-scan-id";
inline constexpr const char* no_link_icon = "no_link-id";
inline constexpr const char* ntp_icon = "ntp-id";
inline constexpr const char* operating_mode_icon = "operating-mode-id";
inline constexpr const char* radiator_thermostat_icon = "radiator-id";
inline constexpr const char* reconnect_icon = "reconnect-id";
inline constexpr const char* rename_icon = "rename-id";
inline constexpr const char* room_icon = "room-id";
inline constexpr const char* set_thermostat_icon = "set-thremostat-id";
inline constexpr const char* vacation_icon = "vacation-id";
inline constexpr const char* wake_up_icon = "wake-up-id";
inline constexpr const char* wall_thermostat_icon = "wall-thremostat-id";
inline constexpr const char* window_open_icon = "window_open-id";
inline constexpr const char* window_closed_icon = "window-closed-id";

// Pictures of one stock id; add_stock takes their references over.
using pixbuf_array = std::vector<glib::object::ref_ptr<GdkPixbuf>>;

// The factory in GTK's default factories; null before init().
extern GtkIconFactory* icons;

// Registers every stock id once; later calls do nothing.
void init();

// Registers `name` with the pictures (at least one: constraint_error otherwise): a sized
// source for each picture 16 (menu), 18 (small toolbar) or 64 (panel) pixels wide, and the
// first picture as the source GTK scales for every other size.
void add_stock(pixbuf_array pictures, const char* name, const char* label);

// The icon size "Panel" (64 x 64), registered by the first call.
[[nodiscard]] GtkIconSize icon_size_panel();

// The text with every underscore doubled, so a mnemonic label shows it as it stands.
[[nodiscard]] std::string escape_name(std::string_view name);

}  // namespace vmr_icon_factory
