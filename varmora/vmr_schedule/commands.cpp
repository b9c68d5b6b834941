// The editing commands of a schedule page's toolbar and the day clipboard they share.
#include "vmr_schedule.hpp"

namespace vmr_schedule {

namespace {

using codec::stream_io::pack;

day_schedule clipboard_content;

}  // namespace

day_schedule& clipboard() { return clipboard_content; }

// The clipboard outlives the pages, so it has to be emptied by hand to start afresh.
void reset_unit_state() { clipboard_content = day_schedule(); }

namespace {

// Deletes `points` from the last to the first: one step, bracketed when there are several.
void delete_points(week_model& model, week_day day, const points_list& points) {
  const bool group = points.size() >= 2;
  // The undo stack is read from its top, so the closing bracket goes in first and the opening one
  // last. Undo then meets begin_item, the inserts and end_item, in that order.
  if (group) model.data.undo.push({action_type::end_item, day, 0});
  int depth = 1;
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    depth = model.execute({action_type::delete_item, day, pack(*point)}, depth, model.data.undo);
  }
  if (group) model.data.undo.push({action_type::begin_item, day, 0});
}

}  // namespace

void week_model::delete_selected(week_day day, const std::array<bool, day_rows>& selection) {
  const points_list points = list(day).selected(selection);
  // Leaving here keeps the redo history, which recorded() would erase although nothing changed.
  if (points.empty()) return;
  delete_points(*this, day, points);
  recorded();
}

void week_model::cut(week_day day, const std::array<bool, day_rows>& selection) {
  const points_list points = list(day).selected(selection);
  if (!points.empty()) {
    delete_points(*this, day, points);
    data.redo.erase();
  }
  // The points were gathered before the deletion, so they are still at hand. With nothing selected
  // the clipboard becomes empty.
  clipboard() = day_schedule(points);
  buttons();
}

void week_model::copy(week_day day, const std::array<bool, day_rows>& selection) {
  clipboard() = day_schedule(list(day).selected(selection));
  buttons();
}

void week_model::paste(week_day day, const std::array<bool, day_rows>& selection) {
  const points_list points = list(day).selected(selection);
  // A copy: pasting from a page into itself must not see the clipboard change under it.
  const day_schedule pasted = clipboard();
  const std::size_t count = points.size() + pasted.length();
  if (count == 0) return;
  // One selected row replaced by one pasted point already makes two actions and needs brackets. A
  // single action needs none, because undo takes a bare item as a whole step.
  const bool group = count >= 2;
  if (group) data.undo.push({action_type::end_item, day, 0});
  int depth = 1;
  // The selected rows go first, which makes room in the day before the clipboard's points come in.
  for (auto point = points.rbegin(); point != points.rend(); ++point) {
    depth = execute({action_type::delete_item, day, pack(*point)}, depth, data.undo);
  }
  for (const set_point& point : pasted.points()) {
    depth = execute({action_type::insert_item, day, pack(point)}, depth, data.undo);
  }
  if (group) data.undo.push({action_type::begin_item, day, 0});
  recorded();
}

void week_model::erase(week_day day) {
  // At depth 0 execute sets the brackets itself, and an empty day adds no step.
  execute({action_type::erase_item, day, 0}, 0, data.undo);
  recorded();
}

bool copy_from(week_model& model, const codec::device_parameters& source) {
  const codec::device_type kind = source.kind_of();
  if (kind != codec::device_type::radiator_thermostat &&
      kind != codec::device_type::radiator_thermostat_plus) {
    return false;
  }
  // The whole week is replaced as one step that a single undo takes back.
  model.replace(source.thermostat().schedule);
  return true;
}

}  // namespace vmr_schedule
