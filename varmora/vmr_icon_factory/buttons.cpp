// The defaults of the styled button classes.
#include "vmr_icon_factory/buttons.hpp"

#include <vector>

#include "platform/vmr_user.hpp"
#include "textora/quoted.hpp"
#include "textora/utf8/superscript/integer_edit.hpp"
#include "textora/errors.hpp"

namespace vmr_icon_factory {

namespace {

// Keeps the table of default looks and tips for the styled button classes and hands out its rows
// by index. make() fills in what the classes have in common, make_classes() lists one row for each
// class, and button_class() builds that list at its first call and keeps it for the rest of the
// run. The header's aliases reach a row by its position alone, so the order here and the indices
// there must change together. play_label() and max_tip() supply the texts that are computed, not
// written out.
gtk::generic_style_button::parameters make(const char* class_name, const char* icon,
                                           std::string tip, std::string label = {}) {
  // The values go by position, so their order must follow the members of the parameters type. They
  // place the icon left of the label at small toolbar size, 3 pixels apart and without relief. A
  // change here alters the default of every class in the table; a single class is changed through
  // a style sheet.
  return {class_name, std::move(label), icon, true, GTK_ICON_SIZE_SMALL_TOOLBAR, 3,
          std::move(tip), GTK_RELIEF_NONE};
}

// Writes the number in ordinary digits, while the button's label shows it in superscript: button 3
// has the tip ending in "#3" and a raised 3 as its label.
std::string play_tip(int number) {
  return "Set thermostats into the preconfigured modes #" + std::to_string(number);
}

// Made at the first use of any class, before its first button: the MAX! tip reads the
// user folder once.
std::vector<gtk::generic_style_button::parameters> make_classes() {
  // A row's position is its class index, counted from 0: Add_Buttons is 0, Play_Button_1 is 34,
  // Play_Button_10 is 43 and Wake_Up_Buttons is 60. A row inserted in the middle shifts all the
  // later ones, and their aliases in the header would then show the wrong icon and tip without any
  // error from the compiler. The first text is the name that style sheets use, so renaming it
  // breaks existing sheets. Icon ids beginning with "gtk-" are GTK's own; the others must match
  // the ids of the icon factory character for character, including the spelling "thremostat".
  return {
      make("Add_Buttons", "gtk-add",
           "Manually specify the address of a MAX! cube"),
      make("Add_Device_Buttons", "add-device-id",
           "Add a new device"),
      make("About_Buttons", "gtk-about",
           "About Varmora"),
      make("Calendar_Buttons", "calendar-id",
           "Select vacation end date"),
      make("Cancel_Restore_Button", "gtk-cancel",
           "Cancel restoring configuration"),
      make("Cancel_Topology_Buttons", "gtk-cancel",
           "Cancel restoring topology"),
      make("Clear_Trace_Button", "gtk-clear",
           "Erase all trace box contents"),
      make("Configure_Button", "gtk-execute",
           "Configure device"),
      make("Continue_Trace_Button", "gtk-media-play",
           "Continue tracing"),
      make("Copy_Button", "gtk-copy",
           "Copy"),
      make("Copy_From_Button", "copy-from-id",
           "Copy temperature schedule from another thermostat"),
      make("Cut_Button", "gtk-cut",
           "Cut"),
      make("Delete_Button", "gtk-delete",
           "Delete selected"),
      make("Disconnect_Button", "reconnect-id",
           "Connected to the cube, click to disconnect"),
      make("Down_Button", "gtk-go-down",
           "Move down"),
      make("EMail_Button", "email-id",
           "Send a test E-Mail"),
      make("Erase_Button", "gtk-clear",
           "Delete all"),
      make("Export_Button", "gtk-save",
           "Export settings and visual appearance into a file. The settings are kept by the GTK recent manager. They can be restored from the file when lost or corrupted. In order to that the file must be passed to the Varmora using the command line argument --restore=<file>"),
      make("Faulty_Devices_Button", "gtk-dialog-warning",
           "Delete faulty devices. There are some malfunctioning devices detected. These do not appear in the list of devices and rooms below. Press this button to begin deleting these devices. After deletion you will be able to pair the deleted devices again. Optionally, prior to pairing, a device can be reset to its factory settings. Usually it is done by removing the batteries and reinserting back them after a one-minute wait, while pressing a certain button on the device pannel"),
      make("Hold_Trace_Button", "gtk-media-pause",
           "Hold tracing"),
      make("Move_Button", "move-id",
           "Move selected to another room"),
      make("MAX_Button", "max-id",
           max_tip(vmr_user::user_path())),
      make("Network_Scan_Button", "network-scan-id",
           "Rescan the LAN"),
      make("NTP_Button", "ntp-id",
           "Change MAX! cube's NTP (Network Time Protocol) settings"),
      make("Page_File_Button", "gtk-open",
           "Browse for a custom HTTP page"),
      make("Reboot_Buttons", "gtk-refresh",
           "Reboot the cube"),
      make("Reconnect_Button", "disconnect-id",
           "Not connected to the cube, click to reconnect"),
      make("Rename_Button", "rename-id",
           "Rename selected"),
      make("Reset_Trace_Button", "gtk-delete",
           "Reset the cube deleting all devices and rooms. Note that removed devices must be paired again"),
      make("Restore_Button", "gtk-open",
           "Load configuration from a file"),
      make("Retry_Restore_Button", "gtk-refresh",
           "Retry to restore failed configurations"),
      make("Revert_Button", "gtk-undo",
           "Restore previously saved E-Mail settings"),
      make("Open_Button", "gtk-open",
           "Load from a file"),
      make("Paste_Button", "gtk-paste",
           "Paste"),
      make("Play_Button_1", "gtk-media-play", play_tip(1), play_label(1)),
      make("Play_Button_2", "gtk-media-play", play_tip(2), play_label(2)),
      make("Play_Button_3", "gtk-media-play", play_tip(3), play_label(3)),
      make("Play_Button_4", "gtk-media-play", play_tip(4), play_label(4)),
      make("Play_Button_5", "gtk-media-play", play_tip(5), play_label(5)),
      make("Play_Button_6", "gtk-media-play", play_tip(6), play_label(6)),
      make("Play_Button_7", "gtk-media-play", play_tip(7), play_label(7)),
      make("Play_Button_8", "gtk-media-play", play_tip(8), play_label(8)),
      make("Play_Button_9", "gtk-media-play", play_tip(9), play_label(9)),
      make("Play_Button_10", "gtk-media-play", play_tip(10), play_label(10)),
      make("Properties_Buttons", "gtk-properties",
           "Save style properties as a CSS file"),
      make("Redo_Button", "gtk-redo",
           "Redo"),
      make("Save_Button", "gtk-save",
           "Save configuration (into the current file)"),
      make("Save_As_Button", "gtk-save-as",
           "Save configuration into a file"),
      make("Select_All_Button", "gtk-select-all",
           "Select all"),
      make("Select_Termostats_Button", "radiator-id",
           "Select all thermostats"),
      make("Set_Thermostat_Button", "set-thremostat-id",
           "Send settings to the selected thermostat(s)"),
      make("Script_File_Button", "gtk-open",
           "Browse for a script file"),
      make("Script_Library_Button", "gtk-open",
           "Browse for a script library file"),
      make("SQLite_Button", "gtk-open",
           "Browse for an SQLite database file"),
      make("Start_Restore_Button", "gtk-execute",
           "Start or continue restoring thermostat configurations"),
      make("Start_Topology_Buttons", "gtk-execute",
           "Start or continue restoring topology of the rooms and devices. You can select the row to indicated where to start restoring"),
      make("Store_Button", "gtk-save",
           "Save E-Mail settings"),
      make("Trace_File_Button", "gtk-save",
           "Browse for a trace file to write to"),
      make("Undo_Button", "gtk-undo",
           "Undo"),
      make("Up_Button", "gtk-go-up",
           "Move up"),
      make("Wake_Up_Buttons", "wake-up-id",
           "Wake up device(s)"),
  };
}

}  // namespace

const gtk::generic_style_button::parameters& button_class(std::size_t index) {
  // A function-local static is built once, by the first call, even if several threads arrive
  // together. If building it throws, it counts as not built and the next call tries again. The
  // vector is const and never grows, so the references returned below stay valid until the
  // program's static objects are destroyed.
  static const std::vector<gtk::generic_style_button::parameters> classes = make_classes();
  // Checked against the real number of rows and not against button_class_count: with 61 rows,
  // index 60 is the last accepted and 61 throws.
  if (index >= classes.size()) throw errors::constraint_error("No such button class");
  return classes[index];
}

std::string play_label(int number) {
  // The result is UTF-8 text, so its length in bytes is not its number of digits: 10 becomes two
  // superscript characters that take five bytes.
  return textora::utf8::superscript::integer_edit<int>::image(number);
}

// make_classes() calls this once while the table is built, so the tip keeps the folder known at
// that moment. A folder that changes later in the run does not show in it.
std::string max_tip(const std::string& folder) {
  // The adjacent literals are joined by the compiler before any + is applied, so the first +
  // already has the std::string from quote() on its right. The folder is quoted so that blanks in
  // its path do not run into the sentence.
  return "Export the configuration of devices to ELV Elektronik AG MAX! software. If the "
         "configuration is changed outside the MAX! software it will stop working. If you plan "
         "to use it, press to update MAX! files located in " +
         textora::quoted::quote(folder) + ". The original files will be backed up.";
}

}  // namespace vmr_icon_factory
