// Saving a cube's configuration into a backup file, and the text that the restore dialog's
// preview pane shows for a highlighted file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vmr_io.hpp"

namespace vmr_backup {

// " in VMR_Rooms_List." followed by `name`: where the rooms view's commands log their faults.
[[nodiscard]] std::string where(std::string_view name);

// Writes the configuration of cube `box` into the file `name` (GTK thread). The thermostat
// list, their parameters and the topology are gathered and encoded first; the file is then
// written under a temporary name in the target's folder and renamed over the target, so a
// failure at any step leaves an earlier file whole. Every failure is shown in a message box
// or logged; nothing is raised.
void save_to_file(const std::string& name, vmr_io::rf_address box);

// The largest file that can be a backup of a cube (at most 255 thermostats, as the cube's
// metadata block counts its devices in one octet, and the largest metadata block the reader
// takes): a larger one is neither previewed nor read.
[[nodiscard]] std::size_t largest_backup_file();

// The octets of the backup file `path`, opened non-blocking and read only when it is a
// regular file of at most largest_backup_file() octets, so that a FIFO, a device or a huge
// file can never block or exhaust the GUI. A use_error (or end_error) gives the reason.
[[nodiscard]] std::string read_backup_file(const std::string& path);

// The preview of the file `path`: the topology lines and the device configuration data, each
// line ended by a carriage return; the reader's message when the file is no valid backup.
// Nothing (the pane is hidden) when the file cannot be opened or is not a regular file of at
// most largest_backup_file() octets, so that a FIFO or a device can never block the GUI.
[[nodiscard]] std::optional<std::string> preview_text(const std::string& path);

// The preview lines of a topology metadata block (appended to `text`); a malformed block
// appends the lines read so far and a line with the failure's message.
void show_topology(std::string& text, std::string_view block);

}  // namespace vmr_backup

namespace vmr_backup {

// What accepting a restore file hands on: the cube, the records read and the topology.
// The restore pages take them from here; the rooms view's command binds its notebook and
// itself into the handler.
using restore_handler =
    std::function<void(vmr_io::rf_address cube,
                       const vmr_io::device_parameters_data_sets& thermostats,
                       const vmr_io::topology_handles& topology)>;

// The save command (GTK thread): for the selected cube `box` (0: none selected, nothing is
// shown) opens the file dialog whose acceptance saves through save_to_file.
void on_save(vmr_io::rf_address box) noexcept;

// The restore command (GTK thread): for the selected cube `box` (0: nothing is shown) opens
// the file dialog with its preview pane; an accepted file that reads is handed to
// `restore`. Returns the dialog, or null.
GtkWidget* on_restore(vmr_io::rf_address box, restore_handler restore) noexcept;

}  // namespace vmr_backup
