// The program's 61 styled tool-button classes. Each is a GTK widget type of its own
// (derived from GtkButton), so a style sheet addresses the buttons of one class by its
// name and changes their icon, size, label, relief, spacing or tip:
//
//   button { -Clear_Trace_Button-label: "Clear"; -Play_Button_3-icon-id: "boost-id"; }
//
// Every class shows its icon left of the label, at small toolbar size, 3 pixels apart,
// without relief; the label is empty except on the play buttons. Pages create buttons with
// `<class>::gtk_new()`. GTK thread.
#pragma once

#include <cstddef>
#include <string>

#include "gtk/generic_style_button.hpp"

namespace vmr_icon_factory {

// The defaults of class `index` (0 .. button_class_count - 1, in declaration order).
[[nodiscard]] const gtk::generic_style_button::parameters& button_class(std::size_t index);
// Written by hand, and it has to equal the number of rows in the table of buttons.cpp and be one
// more than the highest index among the aliases below, which is 60. A new class therefore needs
// three changes together: a row in the table, an alias with that row's position, and this count.
// Adding the row at the end gives it index 61 and makes the count 62, and leaves the existing
// aliases as they are; adding it anywhere else means renumbering each alias after it.
inline constexpr std::size_t button_class_count = 61;

// Turns a row number into a type, because generic_style_button takes its defaults as a template
// argument and not as a value at run time. Each index gives a different type, and so a button
// class of its own, even where two rows share an icon, as the Store and Trace_File buttons do with
// "gtk-save". Using one index in two aliases would give two names for the same class. The index is
// not checked when compiling: a number past the table's end still compiles, and button_class()
// throws constraint_error when values() is called.
template <std::size_t index>
struct button_class_parameters {
  // Looks the row up only when called, so naming an alias or including this header neither builds
  // the table nor reads the user folder. The first call for whichever class builds the whole
  // table. For play_buttons_3 the path is index 36, then button_class(36), then the row named
  // "Play_Button_3". The row is returned by value although button_class() gives a reference: the
  // caller gets a copy with its own label and tip strings, which it may move from or change
  // without touching the shared table.
  static gtk::generic_style_button::parameters values() { return button_class(index); }
};

// The label of play button `number`: the number in superscript digits.
[[nodiscard]] std::string play_label(int number);
// The tip of the MAX! export button, naming the vendor software's folder `folder`.
[[nodiscard]] std::string max_tip(const std::string& folder);

using add_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<0>>;
using add_device_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<1>>;
using about_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<2>>;
using calendar_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<3>>;
using cancel_restore_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<4>>;
using cancel_topology_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<5>>;
using clear_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<6>>;
using configure_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<7>>;
using continue_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<8>>;
using copy_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<9>>;
using copy_from_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<10>>;
using cut_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<11>>;
using delete_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<12>>;
using disconnect_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<13>>;
using down_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<14>>;
using email_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<15>>;
using erase_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<16>>;
using export_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<17>>;
using faulty_devices_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<18>>;
using hold_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<19>>;
using move_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<20>>;
using max_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<21>>;
using network_scan_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<22>>;
using ntp_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<23>>;
using page_file_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<24>>;
using reboot_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<25>>;
using reconnect_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<26>>;
using rename_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<27>>;
using reset_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<28>>;
using restore_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<29>>;
using retry_restore_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<30>>;
using revert_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<31>>;
using open_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<32>>;
using paste_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<33>>;
using play_buttons_1 = gtk::generic_style_button::generic_style_button<button_class_parameters<34>>;
using play_buttons_2 = gtk::generic_style_button::generic_style_button<button_class_parameters<35>>;
using play_buttons_3 = gtk::generic_style_button::generic_style_button<button_class_parameters<36>>;
using play_buttons_4 = gtk::generic_style_button::generic_style_button<button_class_parameters<37>>;
using play_buttons_5 = gtk::generic_style_button::generic_style_button<button_class_parameters<38>>;
using play_buttons_6 = gtk::generic_style_button::generic_style_button<button_class_parameters<39>>;
using play_buttons_7 = gtk::generic_style_button::generic_style_button<button_class_parameters<40>>;
using play_buttons_8 = gtk::generic_style_button::generic_style_button<button_class_parameters<41>>;
using play_buttons_9 = gtk::generic_style_button::generic_style_button<button_class_parameters<42>>;
using play_buttons_10 = gtk::generic_style_button::generic_style_button<button_class_parameters<43>>;
using properties_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<44>>;
using redo_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<45>>;
using save_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<46>>;
using save_as_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<47>>;
using select_all_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<48>>;
using select_thermostats_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<49>>;
using set_thermostat_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<50>>;
using script_file_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<51>>;
using script_library_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<52>>;
using sqlite_file_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<53>>;
using start_restore_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<54>>;
using start_topology_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<55>>;
using store_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<56>>;
using trace_file_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<57>>;
using undo_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<58>>;
using up_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<59>>;
using wake_up_buttons = gtk::generic_style_button::generic_style_button<button_class_parameters<60>>;

}  // namespace vmr_icon_factory
