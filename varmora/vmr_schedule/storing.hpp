// Storing a schedule page's week program and parameters into one thermostat or into all
// radiator thermostats of its room: a chain of store requests, one part of one thermostat
// at a time, the next queued only when the previous one finished.
//
// The chain is the page's settings handler; its requests, the message boxes and the
// database logging page are reached through `store_port`, so the chain itself needs no
// widgets. GTK thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "vmr_io.hpp"

namespace vmr_schedule {

// What the chain needs of the rest of the program.
class store_port {
public:
  virtual ~store_port() = default;
  // Queues one silent store request for the part named by `step`, with `handler` told of
  // its outcome.
  virtual void store_configuration(vmr_io::rf_address box, vmr_io::rf_address device,
                                   const vmr_io::elv::device_parameters& parameters,
                                   vmr_io::store_mode step,
                                   vmr_io::settings_handler_ptr handler) = 0;
  // The figures of a gateway's S answer, for the database logging page.
  virtual void update_status(vmr_io::rf_address box, bool error, vmr_io::ratio duty,
                             int slots) = 0;
  // A message box that does not block.
  virtual void say(const std::string& text, const std::string& title,
                   const std::string& icon) = 0;
  // The store button: insensitive while a chain runs.
  virtual void set_store_sensitive(bool sensitive) = 0;
};

// The parts that have changed since the last successful store, read again at every step.
struct store_flags {
  std::function<bool()> schedule;    // the week program's undo history is not empty
  std::function<bool()> parameters;  // a parameter field changed
  std::function<bool()> valve;       // a valve field changed
  // After a chain that stored everything: clears the flags and the history.
  std::function<void()> stored;
};

class store_chain : public vmr_io::settings_handler_interface {
public:
  store_chain(store_port& port, store_flags flags, GObject* page)
      : port_(port), flags_(std::move(flags)), page_(page) {}

  // Starts a chain for `thermostats` (ascending RF addresses) of the gateway `box` with
  // the record the page gathered. Refused (false) while another chain runs.
  bool start(vmr_io::rf_address box, vmr_io::rf_address_sets thermostats,
             const vmr_io::elv::device_parameters& parameters);
  [[nodiscard]] bool is_running() const { return running_; }
  [[nodiscard]] vmr_io::store_mode status() const { return status_; }

  // A cancel without its cause: the request ran out of time.
  void canceled() override;
  void canceled_by(vmr_io::cancel_cause cause, std::string_view reason) override;
  void finished() override;
  [[nodiscard]] GObject* get_object() override { return page_; }
  int on_a_response(vmr_io::rf_address address, const vmr_io::devices_maps& devices,
                    const vmr_io::rooms_maps& list, int expected) override;
  int on_s_response(vmr_io::cube_client& cube, bool error, vmr_io::ratio duty, int slots,
                    int expected) override;

  // The figures of an S answer from the gateway `box` (on_s_response without the client).
  int s_response(vmr_io::rf_address box, bool error, vmr_io::ratio duty, int slots,
                 int expected);

  // Drops the current thermostat; true when another one remains.
  bool cycle();

private:

  store_port& port_;
  store_flags flags_;
  GObject* page_;
  vmr_io::rf_address box_{};
  vmr_io::rf_address_sets thermostats_;
  std::optional<vmr_io::elv::device_parameters> parameters_;
  vmr_io::store_mode status_ = vmr_io::store_mode::store_start;
  bool reported_ = false;
  bool running_ = false;
};

}  // namespace vmr_schedule
