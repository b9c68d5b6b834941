/*
 * Builds, copies and compares day and week programs and the two device records, and guards access
 * to their optional parts. The record constructors decide from the device kind which parts exist;
 * the accessors then test for the part itself and throw if it is absent. A week program allocates
 * its seven days on first write access, so copying, assigning and comparing each have to handle
 * absent days.
 */
#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"

#include <algorithm>

namespace sockets::connection_state_machine::elv_max_cube_client {

day_schedule::day_schedule(std::span<const set_point> points) {
  // Must precede the copy, which would otherwise run past the fixed array: 13 points fit, 14
  // throw.
  if (points.size() > max_points) {
    throw errors::constraint_error("A day program has at most 13 points");
  }
  std::copy(points.begin(), points.end(), points_.begin());
  length_ = points.size();
}

const set_point& day_schedule::point(std::size_t index) const {
  // Tested against the length, not the capacity: with 3 points, index 3 throws although the array
  // has that slot.
  if (index >= length_) throw errors::constraint_error("No such set point");
  return points_[index];
}

bool operator==(const day_schedule& left, const day_schedule& right) {
  return left.length_ == right.length_ &&
         std::equal(left.points_.begin(), left.points_.begin() + left.length_,
                    right.points_.begin());
}

const week_schedule::week_days week_schedule::empty_week{};

week_schedule::week_schedule(const week_schedule& other)
    : days_(other.days_ ? std::make_unique<week_days>(*other.days_) : nullptr) {}

// Only copying keeps references to the days valid; move assignment replaces the pointer and frees
// the old days.
week_schedule& week_schedule::operator=(const week_schedule& other) {
  if (this == &other) return *this;
  if (days_) {
    // The days stay where they are, as references to them do.
    *days_ = other.days_ ? *other.days_ : empty_week;
  } else if (other.days_) {
    days_ = std::make_unique<week_days>(*other.days_);
  }
  return *this;
}

week_schedule::week_days& week_schedule::days() {
  // Non-const indexing ends up here even for a mere read, so reading through a const program
  // avoids the allocation.
  if (!days_) days_ = std::make_unique<week_days>();
  return *days_;
}

bool operator==(const week_schedule& left, const week_schedule& right) {
  if (!left.days_ && !right.days_) return true;
  // If one side has no days, const indexing supplies empty ones, so an unwritten program equals
  // one whose seven days were created but left empty.
  for (std::size_t day = 0; day < 7; ++day) {
    const auto which = static_cast<week_day>(day);
    if (!(left[which] == right[which])) return false;
  }
  return true;
}

device_parameters::device_parameters(device_type kind_of, std::size_t name_length)
    : name(name_length, ' '), kind_of_(kind_of) {
  serial_no.fill(' ');
  // A radiator kind passes both tests and gets both parts; a wall thermostat gets only the first.
  if (is_thermostat(kind_of)) thermostat_.emplace();
  if (is_radiator(kind_of)) radiator_.emplace();
}

thermostat_parameters& device_parameters::thermostat() {
  if (!thermostat_) throw errors::constraint_error("The device is not a thermostat");
  return *thermostat_;
}

const thermostat_parameters& device_parameters::thermostat() const {
  if (!thermostat_) throw errors::constraint_error("The device is not a thermostat");
  return *thermostat_;
}

radiator_parameters& device_parameters::radiator() {
  if (!radiator_) throw errors::constraint_error("The device is not a radiator thermostat");
  return *radiator_;
}

const radiator_parameters& device_parameters::radiator() const {
  if (!radiator_) throw errors::constraint_error("The device is not a radiator thermostat");
  return *radiator_;
}

device_data::device_data(device_type kind_of) : kind_of_(kind_of) {
  // Having a value marks the contact kind, so false here means closed, while an empty optional
  // means not a contact.
  if (kind_of == device_type::shutter_contact) open_ = false;
  if (is_thermostat(kind_of)) thermostat_.emplace();
  if (is_radiator(kind_of)) radiator_.emplace();
}

thermostat_data& device_data::thermostat() {
  if (!thermostat_) throw errors::constraint_error("The device is not a thermostat");
  return *thermostat_;
}

const thermostat_data& device_data::thermostat() const {
  if (!thermostat_) throw errors::constraint_error("The device is not a thermostat");
  return *thermostat_;
}

radiator_data& device_data::radiator() {
  if (!radiator_) throw errors::constraint_error("The device is not a radiator thermostat");
  return *radiator_;
}

const radiator_data& device_data::radiator() const {
  if (!radiator_) throw errors::constraint_error("The device is not a radiator thermostat");
  return *radiator_;
}

bool device_data::open() const {
  if (!open_) throw errors::constraint_error("The device is not a shutter contact");
  return *open_;
}

void device_data::set_open(bool value) {
  // Without this test the assignment would give any other kind an open state.
  if (!open_) throw errors::constraint_error("The device is not a shutter contact");
  open_ = value;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
