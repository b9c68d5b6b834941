// The weekly schedule editor: the week program of one thermostat as seven day lists of
// 13 fixed rows, every change made through action items whose reverses go on the page's
// undo and redo stacks; the time and field readers of its entries; schedule files.
//
// This header holds the parts that need no widgets, so that the page (and tests) share
// one model: a day list here is the content of the page's list store, which mirrors it.
// Everything runs on the GTK thread; nothing here locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <generic_segmented_stack.hpp>
#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/stream_io.hpp"

namespace vmr_schedule {

namespace codec = sockets::connection_state_machine::elv_max_cube_client;
using codec::centigrade;
using codec::day_schedule;
using codec::duration;
using codec::points_list;
using codec::ratio;
using codec::set_point;
using codec::week_day;
using codec::week_schedule;
using packed_point = codec::stream_io::set_point_packed;

// ---------------------------------------------------------------- entry readers

// An hour, or hour and minutes separated by a colon ("7", "7:5", "07:30"), blanks (only
// the space character) allowed around each part; 00:00 .. 24:00. Minutes are brought to a
// multiple of 5: down with `truncate`, else up (23:58 gives 24:00). A data error carrying
// the user-facing message on any failure.
[[nodiscard]] duration to_duration(std::string_view text, bool truncate);

// The temperature of a parameter entry: a decimal number (blanks around it allowed),
// with a decimal point or comma, rounded to the nearest tenth, which must lie in
// lower .. lower + 63.5 (at most 63.5 when the lower bound is 0 or more). A data error
// "No <context> temperature specified" for an empty or blank text, "<Context> temperature
// <text> is not in <low>..<high>" outside the range, and "Wrong <context> temperature:
// <text>" for anything else unreadable.
[[nodiscard]] centigrade get_temperature(std::string_view text, std::string_view context,
                                         double lower);
// A valve position entered in percent: 0 .. 100, in 1/1024 steps rounded half away from
// zero. "No <context> valve position specified", "Wrong <context> valve position: <text>".
[[nodiscard]] ratio get_ratio(std::string_view text, std::string_view context);
// The airing and boost time entries: a bare number is minutes (the fields are labelled
// "min"); "h:mm" is read by to_duration. Either way minutes go to a multiple of 5 (down
// with `truncate`) and the result lies in 00:00 .. 24:00. to_duration's messages.
[[nodiscard]] duration get_minutes(std::string_view text, bool truncate);

// A temperature typed into a day's temperature cell: rounded to the nearest tenth, then
// limited to 0.0 .. 63.5 (the range the packed point can carry).
[[nodiscard]] centigrade cell_temperature(double value);
// Whether a typed cell temperature, rounded to the tenth, lies in 0.0 .. 63.5; one that
// does not is refused with a message, never clamped.
[[nodiscard]] bool is_cell_temperature(double value);
// Tenths of a degree as text with one decimal: -35 is "-3.5".
[[nodiscard]] std::string tenths_image(long tenths);

// The decalcification day and hour combo items (0 .. 6, 0 .. 23) of a week time: the hour
// rounded to the nearest, halves up. A time that rounds to 24:00 shows as 00 of the next
// day, so that the hour combo always has an active item.
struct decalcification_items {
  int day = 0;
  int hour = 0;
};
[[nodiscard]] decalcification_items to_items(const codec::week_time& time);

// ---------------------------------------------------------------- day lists

inline constexpr std::size_t day_rows = 13;
// Rows are numbered 0 .. 12 here (the view shows 1 .. 13); this is "no row".
inline constexpr std::size_t no_row = day_rows;

// The 13 rows of one day: the until text (column 1), the temperature (column 2) and the
// empty flag (column 3). Points fill rows from the first, in strictly ascending until time.
class day_list {
public:
  struct row_data {
    std::string until;
    double temperature = 0.0;
    bool empty = true;
  };

  // Called after any row changed, with its number: the page copies it into its store.
  std::function<void(std::size_t row)> row_changed;

  [[nodiscard]] const row_data& row(std::size_t number) const { return rows_.at(number); }

  // The readers of one row. A temperature beyond -4.0 .. 135.0 reads as the bound; an
  // until text that does not parse reads as 00:00.
  [[nodiscard]] bool get_empty(std::size_t number) const;
  [[nodiscard]] centigrade get_temperature(std::size_t number) const;
  [[nodiscard]] duration get_until(std::size_t number) const;
  [[nodiscard]] set_point get_point(std::size_t number) const;
  // The points of the rows up to the first empty one.
  [[nodiscard]] points_list get() const;

  void set_until(std::size_t number, duration until);
  void set_temperature(std::size_t number, centigrade temperature);
  // True also clears the until text.
  void set_empty(std::size_t number, bool empty);
  void put_point(std::size_t number, const set_point& point);

  // Fills the list from a program: a point not later than the one kept before it is dropped.
  void set(const day_schedule& program);

  // The row a time belongs to: true when a point ends exactly then. `number` is that row,
  // the row where such a point would go, or no_row after 13 earlier points.
  [[nodiscard]] bool find(duration time, std::size_t& number) const;
  // Inserts at `number`, moving the points below down by one. True when all 13 rows held
  // points: the last one fell out and is `displaced`.
  bool insert(std::size_t number, const set_point& point, set_point& displaced);
  // Removes the point of the row (moving those below up) and returns it; an empty row
  // gives 00:00 at 18.0.
  set_point delete_(std::size_t number);
  // Empties the list, returning its points.
  points_list erase();
  // Puts `point` into the row and gives back the point it held.
  void replace(std::size_t number, set_point& point);
  // The points of the selected non-empty rows, in row order.
  [[nodiscard]] points_list selected(const std::array<bool, day_rows>& selection) const;

private:
  void changed(std::size_t number) const {
    if (row_changed) row_changed(number);
  }
  std::array<row_data, day_rows> rows_{};
};

// ---------------------------------------------------------------- actions and undo

enum class action_type : std::uint8_t {
  begin_item,
  end_item,
  delete_item,
  erase_item,
  insert_item,
  replace_item
};

// One change of one day. `point` is the deleted, inserted or replaced point for the three
// kinds that carry one; packing keeps half degrees and 5-minute steps.
struct action_item {
  action_type to_do = action_type::begin_item;
  week_day day = week_day::mo;
  packed_point point = 0;
  friend bool operator==(const action_item&, const action_item&) = default;
};

inline constexpr auto null_action = [] { return action_item{}; };
using action_stack =
    generic_segmented_stack<index_range<std::int32_t, 0, INT32_MAX>, action_item, null_action,
                            128, 64, 50>;

struct edit_data {
  action_stack redo;
  action_stack undo;
};

// A message box that a cell edit asks for instead of changing anything.
struct refusal {
  std::string text;
  std::string title;
};

// Where the cursor goes after a cell edit: after an until time to the same row's
// temperature, after a temperature to the next row's until time.
enum class focus_move : std::uint8_t { temperature, until };

// What a cell edit did: the box to show, or the point whose row the cursor moves from.
struct edit_outcome {
  std::optional<refusal> message;
  std::optional<set_point> focus;
  focus_move move = focus_move::temperature;
};

// The seven day lists of a page with their undo history.
class week_model {
public:
  std::array<day_list, 7> days;
  edit_data data;
  // Updates the page's buttons and tab mark; called after every recorded change.
  std::function<void()> set_action_buttons;

  [[nodiscard]] day_list& list(week_day day) { return days[static_cast<std::size_t>(day)]; }
  [[nodiscard]] bool is_modified() const { return !data.undo.is_empty(); }

  // Fills one day (no history) and updates the buttons.
  void set(week_day day, const day_schedule& program);
  [[nodiscard]] week_schedule get() const;

  // Executes one action, pushing its reverse on `target`; returns the new group depth.
  int execute(const action_item& action, int depth, action_stack& target);
  // One undo or redo step: a single item or a whole group from `source`.
  void execute(action_stack& source, action_stack& target);
  void undo() { execute(data.undo, data.redo); }
  void redo() { execute(data.redo, data.undo); }
  // Installs a whole week as one undoable step.
  void replace(const week_schedule& program);
  // Forgets the history (after storing or saving) and updates the buttons.
  void clear_history();

  // The temperature column committed `value` in a row.
  edit_outcome commit(week_day day, std::size_t number, double value);
  // The until column was edited to `text` in a row.
  edit_outcome edited(week_day day, std::size_t number, std::string_view text);

  // A recorded change: empties redo and updates the buttons.
  void recorded();

  // The toolbar's commands on the selected rows of one day; each is one undo step. The
  // page clears the day's selection after the changing ones.
  void delete_selected(week_day day, const std::array<bool, day_rows>& selection);
  void cut(week_day day, const std::array<bool, day_rows>& selection);
  void copy(week_day day, const std::array<bool, day_rows>& selection);
  // The clipboard's points replace the selected ones.
  void paste(week_day day, const std::array<bool, day_rows>& selection);
  void erase(week_day day);

private:
  void buttons() {
    if (set_action_buttons) set_action_buttons();
  }
};

// The day clipboard, shared by the pages of all thermostats for as long as the program
// runs (the desktop's clipboard plays no part). GTK thread only.
[[nodiscard]] day_schedule& clipboard();
// Empties the clipboard, as at start-up (for tests).
void reset_unit_state();

// Copying from another thermostat: a radiator thermostat's (normal or plus) week program
// replaces the page's as one undoable step; a wall thermostat gives nothing. True when
// something was copied.
bool copy_from(week_model& model, const codec::device_parameters& source);

// ---------------------------------------------------------------- schedule files

// Reads a week program in the gateway's binary layout (7 day blocks: a count 0 .. 13, then
// two octets per point, high first). Octets after Sunday are ignored. The codec's data
// error for a day longer than 13 points, an end error for a short input.
[[nodiscard]] week_schedule read_schedule(std::string_view octets);
[[nodiscard]] std::string write_schedule(const week_schedule& program);

// A file problem, with the title of its message box and the text "File <name>: <reason>".
struct file_failure {
  std::string title;
  std::string text;
};

// Reads the named file; nullopt and `failure` on any problem.
[[nodiscard]] std::optional<week_schedule> load_file(const std::string& name,
                                                     file_failure& failure);
// Writes the program into a temporary file beside the target and renames it over the
// target, so that a failure leaves an earlier file whole. False and `failure` on a problem.
[[nodiscard]] bool save_file(const std::string& name, const week_schedule& program,
                             file_failure& failure);

// Loads the named file into the page's lists as one undoable step; the lists and their
// history stay as they were on a failure.
[[nodiscard]] bool open_schedule(week_model& model, const std::string& name,
                                 file_failure& failure);
// Saves what the lists show; only a save that succeeded forgets the history.
[[nodiscard]] bool save_to_file(week_model& model, const std::string& name,
                                file_failure& failure);

}  // namespace vmr_schedule
