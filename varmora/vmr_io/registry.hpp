// The I/O layer's private parts shared by its files: the request registry and the worker's
// entries that the public wrappers call.
#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "vmr_io.hpp"

namespace vmr_io::registry {

// A registry entry.
struct handler_data {
  // Null without handler or once the handler's widget is gone.
  settings_handler_ptr handler = nullptr;
  // Null once the request has been completed while its completion message is on its way.
  settings_request* request = nullptr;
  // The "destroy" watch on the handler's object; 0 for none.
  gulong id = 0;
};

// Guards id_to_data, the entries and sequence_no. Re-entrant: a handler may register
// requests from inside the answer services.
extern std::recursive_mutex mapping_mutex;
extern std::map<settings_sequence_no, handler_data> id_to_data;
extern settings_sequence_no sequence_no;

// Removes the entry of `no` and returns it.
std::optional<handler_data> take(settings_sequence_no no);
// A failure for the user: an error trace line when `silent`, else a message box.
void report_failure(bool silent, std::string_view message, std::string_view title);
// "Fault: ", the exception being handled and where(name), critical, in the "HVX" domain.
void log_fault(std::string_view name) noexcept;

}  // namespace vmr_io::registry

namespace vmr_io::worker {

// One Add_Manually call for one address.
void add_manually_entry(std::string_view address);
// The gateway of `client` has disconnected: a request waiting on it fails. Returns at once
// (socket server's thread, which the worker may be waiting for).
void connection_lost(const cube_client& client);
// The gateway of `client` is configured again after a reset: a request held for it starts.
// Returns at once.
void greeted(const cube_client& client);

}  // namespace vmr_io::worker
