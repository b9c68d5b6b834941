// The day lists and the undo engine, headless: what each edit leaves on the stacks and in
// the lists, and that undo and redo steps restore them exactly.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_schedule.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vmr_schedule;
namespace stream_io = codec::stream_io;

set_point at(duration until, double degrees) { return {until, centigrade(degrees)}; }

// Names the vector so that tests can write a day as a braced list. Order and duplicates are kept
// as given, which some tests below depend on.
day_schedule day_of(std::vector<set_point> points) { return day_schedule(points); }

// A day as text: "07:00=21.0 22:00=17.0".
std::string image(const day_list& list) {
  std::string text;
  for (const set_point& point : list.get()) {
    if (!text.empty()) text += ' ';
    text += codec::minutes(point.last) + "=" + codec::image(point.point);
  }
  return text;
}

// A stack from the top down: "begin mo, insert mo 07:00=21.0, ...".
std::string image(const action_stack& stack) {
  // Indexed by the numeric value of action_type, so the names must follow the order of its
  // enumerators.
  static const char* const names[] = {"begin", "end", "delete", "erase", "insert", "replace"};
  std::string text;
  // Positions count from 1, and mark gives the position of the top item, so an empty stack skips
  // the loop and yields an empty text.
  for (auto index = stack.mark(); index > 0; --index) {
    const action_item item = stack.get(index);
    if (!text.empty()) text += ", ";
    text += names[static_cast<int>(item.to_do)];
    text += ' ' + codec::image(item.day, true);
    // Only these three actions carry a point. The tests push begin, end and erase items with 0 in
    // its place, which would print as a meaningless time.
    if (item.to_do == action_type::delete_item || item.to_do == action_type::insert_item ||
        item.to_do == action_type::replace_item) {
      const set_point point = stream_io::unpack(item.point);
      text += ' ' + codec::minutes(point.last) + "=" + codec::image(point.point);
    }
  }
  return text;
}

// Gives each test a fresh week and counts the calls of the button callback. Test data goes in
// through week.set, which writes the lists without recording, so the undo stack holds only what
// the test itself does.
struct model : ::testing::Test {
  week_model week;
  int buttons = 0;
  model() {
    week.set_action_buttons = [this] { ++buttons; };
  }
  day_list& monday() { return week.list(week_day::mo); }
  // Fills Monday to its limit of 13 points, 01:00 to 13:00, so that one more insertion has to push
  // a point out or find no place.
  void fill_full_monday() {
    std::vector<set_point> points;
    for (int hour = 1; hour <= 13; ++hour) points.push_back(at(std::chrono::hours(hour), 20.0));
    week.set(week_day::mo, day_of(points));
  }
};

// Each point is compared with the last one kept: 06:00 comes after 08:00 and is dropped, while
// 22:00 and 24:00 stay. Three rows are then filled, and row 3 reads as empty.
TEST_F(model, WritingAProgramDropsPointsNotLaterThanTheOneBefore) {
  week.set(week_day::mo, day_of({at(8h, 21), at(6h, 19), at(22h, 17), at(24h, 16)}));
  EXPECT_EQ(image(monday()), "08:00=21.0 22:00=17.0 24:00=16.0");
  EXPECT_TRUE(monday().get_empty(3));
  EXPECT_EQ(monday().row(3).until, "");
  EXPECT_TRUE(week.data.undo.is_empty());
}

// The stack is read from the top, so a group is pushed backwards: end first, then the inverse of
// each action, begin last. A depth of 1 tells execute that the group is already open, so it adds
// no brackets of its own.
TEST_F(model, DeletingTwoPointsAsOneGroupUndoesAndRedoesExactly) {
  week.set(week_day::mo, day_of({at(7h, 21), at(12h, 19), at(22h, 17)}));
  // A self-bracketing command: depth 1 inside, the last selected point first.
  week.data.undo.push({action_type::end_item, week_day::mo, 0});
  int depth = 1;
  depth = week.execute({action_type::delete_item, week_day::mo, stream_io::pack(at(22h, 17))},
                       depth, week.data.undo);
  depth = week.execute({action_type::delete_item, week_day::mo, stream_io::pack(at(7h, 21))},
                       depth, week.data.undo);
  week.data.undo.push({action_type::begin_item, week_day::mo, 0});
  week.recorded();
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(image(monday()), "12:00=19.0");
  const std::string recorded = image(week.data.undo);
  EXPECT_EQ(recorded, "begin Mo, insert Mo 07:00=21.0, insert Mo 22:00=17.0, end Mo");

  week.undo();
  EXPECT_EQ(image(monday()), "07:00=21.0 12:00=19.0 22:00=17.0");
  EXPECT_TRUE(week.data.undo.is_empty());
  // Undo takes the insert of 07:00 first and so pushes its inverse first, which leaves the delete
  // of 22:00 on top. Redo then deletes in the original order and rebuilds the very same undo
  // group.
  EXPECT_EQ(image(week.data.redo),
            "begin Mo, delete Mo 22:00=17.0, delete Mo 07:00=21.0, end Mo");

  week.redo();
  EXPECT_EQ(image(monday()), "12:00=19.0");
  EXPECT_EQ(image(week.data.undo), recorded);
  EXPECT_TRUE(week.data.redo.is_empty());
}

// The insertion needs two inverse actions, the delete of 00:30 and the return of 13:00, so execute
// brackets them itself at depth 0. The delete must lie above the insert: undo has to make room
// first, because 13:00 would find no place in a day that is still full.
TEST_F(model, InsertingIntoAFullDayPushesTheLastPointOutAsOneStep) {
  fill_full_monday();
  week.execute({action_type::insert_item, week_day::mo, stream_io::pack(at(30min, 15))}, 0,
               week.data.undo);
  EXPECT_EQ(image(week.data.undo),
            "begin Mo, delete Mo 00:30=15.0, insert Mo 13:00=20.0, end Mo");
  EXPECT_EQ(monday().get().size(), 13u);
  EXPECT_EQ(monday().get().front(), at(30min, 15));
  EXPECT_EQ(monday().get().back(), at(12h, 20));

  week.undo();
  EXPECT_EQ(monday().get().front(), at(1h, 20));
  EXPECT_EQ(monday().get().back(), at(13h, 20));
  EXPECT_TRUE(week.data.undo.is_empty());
}

// 23:00 sorts behind the thirteenth row and finds no place, so the list stays as it is. The record
// left behind has no effect either: undo looks for a point at 23:00, finds none and pushes nothing
// to redo.
TEST_F(model, InsertingAfterTheLastRowOfAFullDayChangesNothing) {
  fill_full_monday();
  const std::string before = image(monday());
  week.execute({action_type::insert_item, week_day::mo, stream_io::pack(at(23h, 15))}, 0,
               week.data.undo);
  EXPECT_EQ(image(monday()), before);
  EXPECT_EQ(image(week.data.undo), "delete Mo 23:00=15.0");
  week.undo();  // finds nothing to delete
  EXPECT_EQ(image(monday()), before);
  EXPECT_TRUE(week.data.redo.is_empty());
}

TEST_F(model, AnUntilTimeTypedIntoAnEmptyRowInsertsAtEighteenDegrees) {
  week.set(week_day::mo, day_of({at(6h, 21), at(22h, 17)}));
  edit_outcome outcome = week.edited(week_day::mo, 5, "07:03");
  EXPECT_FALSE(outcome.message);
  ASSERT_TRUE(outcome.focus);
  // The text is truncated to the 5-minute step, 07:03 to 07:00. The point is sorted into row 1
  // although row 5 was edited, so the outcome names the point to focus and not a row.
  EXPECT_EQ(*outcome.focus, at(7h, 18));
  EXPECT_EQ(outcome.move, focus_move::temperature);
  EXPECT_EQ(image(monday()), "06:00=21.0 07:00=18.0 22:00=17.0");
  EXPECT_EQ(image(week.data.undo), "delete Mo 07:00=18.0");

  // The time of an existing point sets its temperature instead.
  outcome = week.edited(week_day::mo, 7, "22");
  EXPECT_EQ(image(monday()), "06:00=21.0 07:00=18.0 22:00=18.0");
  EXPECT_EQ(image(week.data.undo), "replace Mo 22:00=17.0, delete Mo 07:00=18.0");
}

// The moved point keeps its temperature and the one it lands on gives way: 21.0 from 06:00
// replaces 19.0 at 09:00. Undo has to restore both the old time and the overwritten temperature.
TEST_F(model, MovingAPointOntoAnotherMergesThemAndOneUndoSeparatesThem) {
  week.set(week_day::mo, day_of({at(6h, 21), at(9h, 19), at(22h, 17)}));
  // Planted by hand to show that a new edit empties the redo stack, whose items no longer fit the
  // changed lists.
  week.data.redo.push({action_type::delete_item, week_day::mo, 0});
  const edit_outcome outcome = week.edited(week_day::mo, 0, "9:00");
  ASSERT_TRUE(outcome.focus);
  EXPECT_EQ(image(monday()), "09:00=21.0 22:00=17.0");
  EXPECT_TRUE(week.data.redo.is_empty());
  week.undo();
  EXPECT_EQ(image(monday()), "06:00=21.0 09:00=19.0 22:00=17.0");
  week.redo();
  EXPECT_EQ(image(monday()), "09:00=21.0 22:00=17.0");
}

TEST_F(model, UntilEditsThatChangeNothingOrDoNotParse) {
  week.set(week_day::mo, day_of({at(6h, 21)}));
  EXPECT_FALSE(week.edited(week_day::mo, 0, "6:02").focus);  // the same 5-minute step
  // Blank text in an empty row is no error, although to_duration refuses it, so edited has to
  // catch this case before parsing.
  EXPECT_FALSE(week.edited(week_day::mo, 3, "   ").message);
  const edit_outcome bad = week.edited(week_day::mo, 3, "25");
  ASSERT_TRUE(bad.message);
  EXPECT_EQ(bad.message->title, "Illegal day time");
  EXPECT_EQ(bad.message->text, "Hour number 25 is not in 0..24");
  // An edit without a row is ignored even when the text is a valid time.
  EXPECT_FALSE(week.edited(week_day::mo, no_row, "7").focus);
  EXPECT_TRUE(week.data.undo.is_empty());
}

// The cases run one after another on the same row, so each starts from the temperature the one
// before has left. 17.7 is kept as 17.5, the nearest half degree, and both ends of the range are
// accepted.
TEST_F(model, CommittedTemperaturesAreKeptInHalfDegrees) {
  week.set(week_day::tu, day_of({at(6h, 21)}));
  struct {
    double value;
    const char* shown;
  } const cases[] = {{17.7, "06:00=17.5"}, {63.5, "06:00=63.5"}, {0.0, "06:00=0.0"}};
  for (const auto& c : cases) {
    const edit_outcome outcome = week.commit(week_day::tu, 0, c.value);
    EXPECT_TRUE(outcome.focus);
    EXPECT_EQ(outcome.move, focus_move::until);
    EXPECT_EQ(image(week.list(week_day::tu)), c.shown);
  }
  const std::size_t recorded = static_cast<std::size_t>(week.data.undo.mark());
  week.data.redo.push({action_type::delete_item, week_day::tu, 0});
  // Committing the present temperature records no action, yet it still empties the redo stack. The
  // item is pushed by hand because the commits above have already cleared it.
  week.commit(week_day::tu, 0, 0.0);  // the temperature it already has
  EXPECT_EQ(static_cast<std::size_t>(week.data.undo.mark()), recorded);
  EXPECT_TRUE(week.data.redo.is_empty());

  // Outside what a thermostat takes: refused with the range, the day unchanged.
  for (const double out : {70.0, -3.0}) {
    const edit_outcome outcome = week.commit(week_day::tu, 0, out);
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(outcome.message->title, "Error input");
    EXPECT_NE(outcome.message->text.find("is not in 0.0..63.5"), std::string::npos);
    EXPECT_EQ(image(week.list(week_day::tu)), "06:00=0.0");
  }
  EXPECT_EQ(week.commit(week_day::tu, 0, 100.0).message->text,
            "Set temperature 100.0 is not in 0.0..63.5");

  // Row 4 has no point, and a temperature alone cannot make one because there is no time to sort
  // it by.
  const edit_outcome refused = week.commit(week_day::tu, 4, 21.5);
  ASSERT_TRUE(refused.message);
  EXPECT_EQ(refused.message->title, "Error input");
  EXPECT_EQ(refused.message->text, "Until time must be set before the set temperature (21.5°C)");
}

TEST_F(model, ReplacingTheWeekIsOneStepBothWays) {
  for (int day = 0; day < 7; ++day) {
    week.set(static_cast<week_day>(day), day_of({at(std::chrono::hours(day + 1), 20)}));
  }
  week_schedule fresh;
  // Unlike set, replace sorts the points instead of dropping the late ones, and for equal times
  // the later entry wins: 06:00 ends up with 23.0, not 21.0.
  fresh[week_day::mo] = day_of({at(22h, 17), at(6h, 21), at(6h, 23)});  // out of order
  fresh[week_day::su] = day_of({at(24h, 19.5)});
  week.replace(fresh);
  EXPECT_EQ(image(monday()), "06:00=23.0 22:00=17.0");
  // Days that are empty in the new week are cleared too; their old points must not survive.
  EXPECT_EQ(image(week.list(week_day::we)), "");
  EXPECT_EQ(image(week.list(week_day::su)), "24:00=19.5");
  EXPECT_EQ(week.data.undo.top().to_do, action_type::begin_item);

  // One undo must restore all seven days, so the whole replacement lies within a single outer
  // group.
  week.undo();
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(week.list(static_cast<week_day>(day)).get(),
              points_list{at(std::chrono::hours(day + 1), 20)});
  }
  EXPECT_TRUE(week.data.undo.is_empty());
  week.redo();
  EXPECT_EQ(image(monday()), "06:00=23.0 22:00=17.0");
  EXPECT_EQ(image(week.list(week_day::su)), "24:00=19.5");
  EXPECT_TRUE(week.data.redo.is_empty());
}

// Erasing records one insert for each point, the earliest on top, inside its own brackets.
TEST_F(model, ErasingOutsideAGroupBracketsItself) {
  week.set(week_day::fr, day_of({at(6h, 21), at(22h, 17)}));
  week.execute({action_type::erase_item, week_day::fr, 0}, 0, week.data.undo);
  EXPECT_EQ(image(week.data.undo),
            "begin Fr, insert Fr 06:00=21.0, insert Fr 22:00=17.0, end Fr");
  // Erasing an empty day must record nothing. Otherwise the single undo below would use up an
  // empty group and leave Friday without its points.
  week.execute({action_type::erase_item, week_day::fr, 0}, 0, week.data.undo);  // empty
  week.undo();
  EXPECT_EQ(image(week.list(week_day::fr)), "06:00=21.0 22:00=17.0");
}

// The callback must run exactly once even though nothing is undone, and no empty step may reach
// the redo stack.
TEST_F(model, UndoWithNothingToUndoOnlyRefreshesTheButtons) {
  const int before = buttons;
  week.undo();
  EXPECT_EQ(buttons, before + 1);
  EXPECT_TRUE(week.data.redo.is_empty());
}

TEST(day_list_rows, UnreadableCellsReadAsTheirDefaults) {
  day_list list;
  EXPECT_TRUE(list.get_empty(0));
  EXPECT_EQ(list.get_until(0), duration::zero());
  const set_point point = at(5h, 60.0);
  std::size_t row = 0;
  // When the time is absent, find still sets row to the place where the point belongs, which is
  // what insert takes next. In an empty list that is row 0.
  EXPECT_FALSE(list.find(5h, row));
  EXPECT_EQ(row, 0u);
  set_point displaced;
  EXPECT_FALSE(list.insert(row, point, displaced));
  // Deleting an empty row gives the default point, 00:00 at 18 degrees, and leaves the list alone,
  // as the erase below confirms.
  EXPECT_EQ(list.delete_(3), at(0h, 18));
  EXPECT_EQ(list.erase(), points_list{point});
  // The flag is set on a row that erase has just emptied; selected must skip it and not report a
  // default point.
  std::array<bool, day_rows> selection{};
  selection[0] = true;
  EXPECT_TRUE(list.selected(selection).empty());
}

}  // namespace
