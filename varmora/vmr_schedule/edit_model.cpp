// The day lists, the action items that change them and the undo and redo steps.
#include <cstdio>
#include <string>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/errors.hpp"
#include "vmr_schedule.hpp"

namespace vmr_schedule {

namespace {

using codec::stream_io::pack;
using codec::stream_io::unpack;

// The answer of delete_ for a row that holds no point.
const set_point default_point{duration::zero(), centigrade(18.0)};

}  // namespace

// ---------------------------------------------------------------- day_list

bool day_list::get_empty(std::size_t number) const { return rows_.at(number).empty; }

centigrade day_list::get_temperature(std::size_t number) const {
  const double value = rows_.at(number).temperature;
  // The comparison is negated so that NaN, which fails it, also ends at the low limit.
  if (!(value > -4.0)) return centigrade::from_tenths(centigrade::first_tenths);
  if (value >= 135.0) return centigrade::from_tenths(centigrade::last_tenths);
  return centigrade(value);
}

duration day_list::get_until(std::size_t number) const {
  // Text that is no time counts as 00:00, so reading a row does not fail on its text.
  try {
    return to_duration(rows_.at(number).until, true);
  } catch (const errors::data_error&) {
    return duration::zero();
  }
}

set_point day_list::get_point(std::size_t number) const {
  return {get_until(number), get_temperature(number)};
}

points_list day_list::get() const {
  points_list result;
  // The filled rows lie at the top without a gap and the first empty one ends the day. insert and
  // delete_ shift rows to keep this true.
  for (std::size_t number = 0; number < day_rows && !get_empty(number); ++number) {
    result.push_back(get_point(number));
  }
  return result;
}

void day_list::set_until(std::size_t number, duration until) {
  rows_.at(number).until = codec::minutes(until);
  changed(number);
}

void day_list::set_temperature(std::size_t number, centigrade temperature) {
  rows_.at(number).temperature = temperature.degrees();
  changed(number);
}

void day_list::set_empty(std::size_t number, bool empty) {
  row_data& row = rows_.at(number);
  row.empty = empty;
  // The temperature stays in the row; readers must look at the empty mark first.
  if (empty) row.until.clear();
  changed(number);
}

void day_list::put_point(std::size_t number, const vmr_schedule::set_point& point) {
  row_data& row = rows_.at(number);
  row.until = codec::minutes(point.last);
  row.temperature = point.point.degrees();
  changed(number);
}

void day_list::set(const day_schedule& program) {
  std::size_t filled = 0;
  // One second before midnight lets a first point at 00:00 pass the test below. Points that do not
  // rise are dropped: 06:00, 05:00, 09:00 leaves 06:00 and 09:00.
  duration previous = -std::chrono::seconds(1);
  for (const vmr_schedule::set_point& point : program.points()) {
    if (point.last > previous && filled < day_rows) {
      previous = point.last;
      // put_point does not touch the empty mark but reports the row as changed, so the mark must
      // be right before the call.
      rows_[filled].empty = false;
      put_point(filled, point);
      ++filled;
    }
  }
  for (; filled < day_rows; ++filled) set_empty(filled, true);
}

// On false `number` is the row where the time belongs. With rows 06:00, 09:00 and 24:00, the time
// 08:00 gives row 1, and execute hands that row straight to insert. A time later than the filled
// rows gives the first free row.
bool day_list::find(duration time, std::size_t& number) const {
  for (number = 0; number < day_rows && !get_empty(number); ++number) {
    const duration until = get_until(number);
    if (time <= until) return time == until;
  }
  return false;
}

// Shifts the rows from `number` down by one until an empty row takes the last carried point. True
// means that no row was free, and then `displaced` is the point pushed off the end. On false its
// content has no meaning, since it also serves as the carrier on the way.
bool day_list::insert(std::size_t number, const vmr_schedule::set_point& point,
                      vmr_schedule::set_point& displaced) {
  vmr_schedule::set_point carried = point;
  bool full = false;
  for (; number < day_rows; ++number) {
    full = !get_empty(number);
    if (full) {
      displaced = get_point(number);
    } else {
      rows_[number].empty = false;
    }
    put_point(number, carried);
    if (!full) return false;
    carried = displaced;
  }
  return full;
}

set_point day_list::delete_(std::size_t number) {
  vmr_schedule::set_point result = default_point;
  if (number >= day_rows) return result;
  if (!get_empty(number)) result = get_point(number);
  // The rows below move up by one, and the last one moved is then marked empty, so no gap is left.
  for (; number + 1 < day_rows && !get_empty(number + 1); ++number) {
    put_point(number, get_point(number + 1));
  }
  set_empty(number, true);
  return result;
}

points_list day_list::erase() {
  points_list result;
  for (std::size_t number = 0; number < day_rows && !get_empty(number); ++number) {
    result.push_back(get_point(number));
    set_empty(number, true);
  }
  return result;
}

// Swaps: the caller gets the old point back in `point`, ready to be pushed as the undo action.
void day_list::replace(std::size_t number, vmr_schedule::set_point& point) {
  const vmr_schedule::set_point saved = get_point(number);
  put_point(number, point);
  point = saved;
}

points_list day_list::selected(const std::array<bool, day_rows>& selection) const {
  points_list result;
  for (std::size_t number = 0; number < day_rows; ++number) {
    if (selection[number] && !get_empty(number)) result.push_back(get_point(number));
  }
  return result;
}

// ---------------------------------------------------------------- week_model

void week_model::set(week_day day, const day_schedule& program) {
  list(day).set(program);
  buttons();
}

week_schedule week_model::get() const {
  week_schedule result;
  for (std::size_t day = 0; day < days.size(); ++day) {
    const points_list points = days[day].get();
    result[static_cast<week_day>(day)] = day_schedule(points);
  }
  return result;
}

// Carries out one action and pushes its inverse on `target`, so the same code serves editing, undo
// and redo. The result is the bracket depth after the action. An action that changes nothing
// pushes nothing.
int week_model::execute(const action_item& action, int depth, action_stack& target) {
  day_list& day = list(action.day);
  switch (action.to_do) {
    case action_type::begin_item:
      // The inverse step is read backwards, so an opening bracket is stored as a closing one and
      // the other way round.
      target.push({action_type::end_item, action.day, 0});
      return depth + 1;
    case action_type::end_item:
      target.push({action_type::begin_item, action.day, 0});
      return depth - 1;
    case action_type::erase_item: {
      const points_list removed = day.erase();
      if (removed.empty()) return depth;
      // Undo re-inserts the points, as one step of its own when not inside a group.
      if (depth == 0) target.push({action_type::end_item, action.day, 0});
      // Pushed from last to first, so that undo pops and inserts them in rising order.
      for (auto point = removed.rbegin(); point != removed.rend(); ++point) {
        target.push({action_type::insert_item, action.day, pack(*point)});
      }
      if (depth == 0) target.push({action_type::begin_item, action.day, 0});
      return depth;
    }
    case action_type::delete_item: {
      const set_point point = unpack(action.point);
      std::size_t row = no_row;
      if (day.find(point.last, row)) {
        const set_point deleted = day.delete_(row);
        target.push({action_type::insert_item, action.day, pack(deleted)});
      }
      return depth;
    }
    case action_type::insert_item: {
      const set_point point = unpack(action.point);
      std::size_t row = no_row;
      // Times are unique within a day: a point at a time already present only changes the
      // temperature of that row, and the inverse restores the old one.
      if (day.find(point.last, row)) {
        set_point previous = point;
        day.replace(row, previous);
        target.push({action_type::replace_item, action.day, pack(previous)});
        return depth;
      }
      set_point displaced;
      if (day.insert(row, point, displaced)) {
        // Undo first takes the new point out, then brings the pushed-out one back.
        target.push({action_type::end_item, action.day, 0});
        target.push({action_type::insert_item, action.day, pack(displaced)});
        target.push({action_type::delete_item, action.day, pack(point)});
        target.push({action_type::begin_item, action.day, 0});
      } else {
        target.push({action_type::delete_item, action.day, pack(point)});
      }
      return depth;
    }
    case action_type::replace_item: {
      set_point point = unpack(action.point);
      std::size_t row = no_row;
      // An equal temperature is skipped, or the user would get an undo step without visible
      // effect.
      if (day.find(point.last, row) && day.get_temperature(row) != point.point) {
        day.replace(row, point);
        target.push({action_type::replace_item, action.day, pack(point)});
      }
      return depth;
    }
  }
  throw errors::program_error("Unknown action");
}

// Runs one step from `source`. A bare item leaves the depth at 0 and ends the loop at once; a
// group goes to 1 with begin_item and ends when its end_item brings it back to 0.
void week_model::execute(action_stack& source, action_stack& target) {
  int depth = 0;
  while (!source.is_empty()) {
    const action_item item = source.top();
    source.pop();
    depth = execute(item, depth, target);
    if (depth <= 0) break;
  }
  buttons();
}

void week_model::replace(const week_schedule& program) {
  int depth = 1;
  // One pair of brackets spans the seven days. Its day has no meaning, because the bracket cases
  // do not touch the list.
  data.undo.push({action_type::end_item, week_day::mo, 0});
  for (std::size_t index = 0; index < days.size(); ++index) {
    const auto day = static_cast<week_day>(index);
    // The depth is 1 here, so erase_item adds no brackets of its own inside the group.
    depth = execute({action_type::erase_item, day, 0}, depth, data.undo);
    for (const set_point& point : program[day].points()) {
      depth = execute({action_type::insert_item, day, pack(point)}, depth, data.undo);
    }
  }
  data.undo.push({action_type::begin_item, week_day::mo, 0});
  recorded();
}

void week_model::clear_history() {
  data.undo.erase();
  data.redo.erase();
  buttons();
}

void week_model::recorded() {
  data.redo.erase();
  buttons();
}

edit_outcome week_model::commit(week_day day, std::size_t number, double value) {
  edit_outcome outcome;
  if (number >= day_rows) return outcome;
  day_list& cells = list(day);
  if (!is_cell_temperature(value)) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.1f", value);
    outcome.message = refusal{"Set temperature " + std::string(shown) + " is not in 0.0..63.5",
                              "Error input"};
    return outcome;
  }
  // The check above works on rounded tenths, so -0.04 and 63.54 pass it. This conversion brings
  // them to 0.0 and 63.5.
  const centigrade temperature = cell_temperature(value);
  if (cells.get_empty(number)) {
    outcome.message = refusal{"Until time must be set before the set temperature (" +
                                  codec::image(temperature) + "°" + "C)",
                              "Error input"};
    return outcome;
  }
  const set_point point{cells.get_until(number), temperature};
  execute({action_type::replace_item, day, pack(point)}, 0, data.undo);
  recorded();
  outcome.focus = point;
  outcome.move = focus_move::until;
  return outcome;
}

edit_outcome week_model::edited(week_day day, std::size_t number, std::string_view text) {
  edit_outcome outcome;
  if (number >= day_rows) return outcome;
  duration time;
  try {
    // Times are cut down to five minutes, so 07:58 becomes 07:55. Blank text is dropped without a
    // message.
    time = to_duration(text, true);
  } catch (const errors::data_error& error) {
    if (text.find_first_not_of(' ') != std::string_view::npos) {
      outcome.message = refusal{error.what(), "Illegal day time"};
    }
    return outcome;
  }
  day_list& cells = list(day);
  set_point point;
  if (cells.get_empty(number)) {
    point = {time, centigrade(18.0)};
    execute({action_type::insert_item, day, pack(point)}, 0, data.undo);
  } else {
    const set_point old = cells.get_point(number);
    // Compared after the rounding: typing 07:58 over 07:55 changes nothing and keeps the redo
    // history.
    if (old.last == time) return outcome;
    point = {time, old.point};
    int depth = 0;
    // A new time can change the row's place in the order, so the point is deleted and inserted
    // again. The brackets make both one step.
    data.undo.push({action_type::end_item, day, 0});
    depth = execute({action_type::delete_item, day, pack(old)}, depth, data.undo);
    depth = execute({action_type::insert_item, day, pack(point)}, depth, data.undo);
    data.undo.push({action_type::begin_item, day, 0});
  }
  recorded();
  // The rows received the unpacked form of the packed point, so the later search by time has to
  // use that same form.
  outcome.focus = unpack(pack(point));
  return outcome;
}

}  // namespace vmr_schedule
