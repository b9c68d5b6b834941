// The store chain of a schedule page.
#include "vmr_schedule/storing.hpp"

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"

namespace vmr_schedule {

namespace {

// vmr_io::next takes a plain function as its advance operation; the chain that computes
// its next step lends itself here for that call only (GTK thread).
store_chain* advancing = nullptr;

bool advance() { return advancing != nullptr && advancing->cycle(); }

bool read(const std::function<bool()>& flag) { return flag && flag(); }

}  // namespace

bool store_chain::start(vmr_io::rf_address box, vmr_io::rf_address_sets thermostats,
                        const vmr_io::elv::device_parameters& parameters) {
  // A second chain over the same fields would interleave its requests with this one.
  if (running_) return false;
  box_ = box;
  thermostats_ = std::move(thermostats);
  parameters_.emplace(parameters);
  status_ = vmr_io::store_mode::store_start;
  reported_ = false;
  running_ = true;
  port_.set_store_sensitive(false);
  finished();
  return true;
}

bool store_chain::cycle() {
  if (thermostats_.empty()) return false;
  thermostats_.erase(thermostats_.begin());
  return !thermostats_.empty();
}

void store_chain::finished() {
  if (reported_ || !running_) return;
  do {
    advancing = this;
    status_ = vmr_io::next(status_, read(flags_.schedule), read(flags_.parameters),
                           read(flags_.valve), &advance);
    advancing = nullptr;
  } while (status_ == vmr_io::store_mode::store_start);
  if (status_ == vmr_io::store_mode::store_stop) {
    running_ = false;
    if (flags_.stored) flags_.stored();
    port_.set_store_sensitive(true);
    port_.say("Configuration has been successfully set", "Success", "gtk-dialog-info");
    return;
  }
  if (thermostats_.empty()) {
    // Nothing to store into: end as a failure would, without a request.
    running_ = false;
    port_.set_store_sensitive(true);
    return;
  }
  // The first address is taken only now: an advance inside next moved to the next one.
  try {
    port_.store_configuration(box_, *thermostats_.begin(), *parameters_, status_, this);
  } catch (...) {
    running_ = false;
    port_.set_store_sensitive(true);
    throw;
  }
}

void store_chain::canceled() { canceled_by(vmr_io::cancel_cause::timed_out, {}); }

void store_chain::canceled_by(vmr_io::cancel_cause cause, std::string_view reason) {
  running_ = false;
  port_.set_store_sensitive(true);
  std::string text = vmr_io::cancel_text(cause) + " " + vmr_io::image(status_);
  if (!reason.empty()) text += ". " + std::string(reason);
  port_.say(text, "Store error", "gtk-dialog-error");
}

int store_chain::on_a_response(vmr_io::rf_address, const vmr_io::devices_maps&,
                               const vmr_io::rooms_maps&, int expected) {
  return expected > 0 ? expected - 1 : expected;
}

int store_chain::on_s_response(vmr_io::cube_client& cube, bool error, vmr_io::ratio duty,
                               int slots, int expected) {
  return s_response(cube.get_rf_address(true), error, duty, slots, expected);
}

int store_chain::s_response(vmr_io::rf_address box, bool error, vmr_io::ratio duty, int slots,
                            int expected) {
  try {
    port_.update_status(box, error, duty, slots);
  } catch (const errors::status_error&) {
  }
  if (error && !reported_) {
    reported_ = true;
    running_ = false;
    port_.set_store_sensitive(true);
    std::string text = "Failure " + vmr_io::image(status_);
    if (!thermostats_.empty()) {
      text += " into " + vmr_io::elv::image(*thermostats_.begin());
    }
    port_.say(text, "Store error", "gtk-dialog-error");
  }
  return expected > 0 ? expected - 1 : expected;
}

}  // namespace vmr_schedule
