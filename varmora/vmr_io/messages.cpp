// The services of the worker-to-GUI messages and requests (GTK thread), and the posting of
// trace lines and version notices (any thread).
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io.hpp"
#include "vmr_io/registry.hpp"

namespace vmr_io {

namespace {

using registry::log_fault;

// The frame of every forwarding service: nothing while exiting or without a GUI; a failure
// is logged under the service's name and goes no further.
template <class Work>
void forward(const char* name, Work work) {
  // The test and the work share one handler, so an exception from a GUI update ends in the log and
  // does not travel into the router that called the service.
  try {
    // Tested when the message is served, not only when it was posted: a message may still be
    // waiting in the queue when the exit begins.
    if (vmr_trace::exiting.load()) return;
    if (gui == nullptr) return;
    work();
  } catch (...) {
    log_fault(name);
  }
}

}  // namespace

// The lambdas capture by reference. That holds because `forward` runs the work before it returns,
// while the message is still alive; work kept for later would need copies.
void service(cube_statistics_message& message) {
  forward("Service (Cube_Statistics_Messages)",
          [&] { gui->update_cube_statistics(message.address, message.average); });
}

void service(detached_device_message& message) {
  forward("Service (Detached_Device_Message)", [&] {
    gui->detached_device(message.cube, message.kind_of, message.device,
                         elv::to_string(message.serial_no));
  });
}

void service(ntp_update_message& message) {
  forward("Service (NTP_Update_Message)", [&] { gui->set_ntp_list(message.cube, message.list); });
}

// One message type carries two events. With `ended` set only the cube matters; otherwise the
// message describes a newly found device, and its address, kind and serial number are used as
// well.
void service(pairing_update_message& message) {
  forward("Service (Pairing_Update_Message)", [&] {
    if (message.ended) {
      // `forward` has tested `gui` only. The trace page is a separate pointer that may be null on
      // its own, so the trace line is optional while the GUI update still takes place.
      if (view != nullptr) view->trace("Pairing cube " + elv::image(message.cube) + " ended");
      gui->pairing_ended();
    } else {
      if (view != nullptr) {
        view->trace("Pairing cube " + elv::image(message.cube) + ", a new device found: " +
                    elv::image(message.address) + " " + elv::image(message.kind_of) + " " +
                    std::string(elv::to_string(message.serial_no)));
      }
      gui->paired_device(message.cube, message.kind_of, message.address,
                         elv::to_string(message.serial_no));
    }
  });
}

// Does not use `forward`, because what it needs is the trace page and not the GUI: a line can be
// shown before a GUI is registered. The message is dropped when there is no page.
void service(trace_request& message) {
  try {
    if (vmr_trace::exiting.load() || view == nullptr) return;
    view->trace(message.message, message.mode);
  } catch (...) {
    log_fault("Service (Trace_Request)");
  }
}

// Like the service of `trace_request`, but puts the stamp and the connection id before the text.
// The stamp was taken on the posting thread, so it shows when the I/O happened and not when the
// line was drawn.
void service(trace_io_request& message) {
  try {
    if (vmr_trace::exiting.load() || view == nullptr) return;
    view->trace(message.message, message.mode,
                vmr_trace::image(message.stamp, true) + " " + message.id);
  } catch (...) {
    log_fault("Service (Trace_IO_Request)");
  }
}

void service(update_version_message& message) {
  forward("Service (Update_Version_Message)",
          [&] { gui->update_version(message.major, message.minor, message.version); });
}

// The requests from here on are objects that carry their data as members; `service` reads these
// directly instead of taking a message parameter.
void connected_request::service() {
  forward("Service (Connected_Request)", [&] { gui->update_connected(id); });
}

void disconnected_request::service() {
  forward("Service (Disconnected_Request)", [&] { gui->update_disconnected(id); });
}

void faulty_device_request::service() {
  forward("Service (Faulty_Device_Request)",
          [&] { gui->faulty_device(cube, device, length, error, initialized, orphaned); });
}

void data_received_request::service() {
  forward("Service (Data_Received_Request)", [&] { gui->update_data(cube, data, offset); });
}

// Applies a batch of device data between a start and an end notice, so the GUI can treat the items
// as one answer. An empty list still gives both notices.
void data_list_received_request::service() {
  if (vmr_trace::exiting.load() || gui == nullptr) return;
  // Kept in a local so that the end notice goes to the same object that received the start.
  gui_interface* const view_of_answer = gui;
  view_of_answer->data_list_started();
  for (const auto& item : items) {
    // Each item has its own frame: one that fails is logged, and the items after it are still
    // applied before the end notice.
    forward("Service (Data_Received_Request)",
            [&] { gui->update_data(cube, item.first, item.second); });
  }
  view_of_answer->data_list_ended();
}

void update_cube_request::service() {
  forward("Service (Update_Cube_Request)", [&] { gui->update_cube(address, serial_no, source); });
}

void update_parameters_request::service() {
  forward("Service (Update_Parameters_Request)",
          [&] { gui->update_parameters(cube, parameters); });
}

// ---------------------------------------------------------------------------------------
// Posting

void trace(std::string_view message, vmr_trace::trace_type mode) {
  // Returns before anything is posted once the exit has begun. Unlike the I/O lines, these
  // messages are not subject to `elv_trace`.
  if (vmr_trace::exiting.load()) return;
  try {
    trace_messages::send(&service, trace_request{mode, std::string(message)}, timeout);
  } catch (const gtk::main::router::quit_error&) {
  } catch (const gtk::main::router::busy_error&) {
    // A busy router must not cost the line, so it goes to the file; after a quit it is dropped.
    vmr_trace::trace_to_file(message, mode);
  } catch (...) {
    log_fault("Trace");
  }
}

namespace {
// The three notices below differ only in status and numbers, and all of them reach the GUI through
// `update_version`.
void notify_version(int major, int minor, version_status version) {
  update_version_messages::send(&service, update_version_message{major, minor, version}, timeout);
}
}  // namespace

void version_update(int major, int minor) {
  notify_version(major, minor, version_status::outdated);
}

void version_uptodate(int major, int minor) {
  notify_version(major, minor, version_status::uptodate);
}

void version_unknown() {
  // The zeros only fill the fields; the status tells the receiver that no version was obtained.
  notify_version(0, 0, version_status::unknown);
}

}  // namespace vmr_io
