// The toolbar's editing commands on the headless week model: what each records for undo,
// and the day clipboard shared by all pages.
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "vmr_schedule.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vmr_schedule;

set_point at(duration until, double degrees) { return {until, centigrade(degrees)}; }
day_schedule day_of(std::vector<set_point> points) { return day_schedule(points); }

// Turns row numbers, counted from 0, into the flag array the commands take. The index is not
// checked, so each number must be below day_rows.
std::array<bool, day_rows> rows(std::initializer_list<std::size_t> numbers) {
  std::array<bool, day_rows> selection{};
  for (std::size_t number : numbers) selection[number] = true;
  return selection;
}
const std::array<bool, day_rows> none{};
// Flags every row, filled or not; the commands skip rows without a point.
const std::array<bool, day_rows> all = [] {
  std::array<bool, day_rows> selection{};
  selection.fill(true);
  return selection;
}();

// The clipboard is shared by all pages and would carry over from one test to the next, so the
// state is reset both before and after each one.
struct commands : ::testing::Test {
  week_model page;
  commands() { reset_unit_state(); }
  ~commands() override { reset_unit_state(); }
  std::size_t depth_of_undo() const { return static_cast<std::size_t>(page.data.undo.mark()); }
};

TEST_F(commands, CuttingOnePointRecordsOneDeletionWithoutMarkers) {
  page.set(week_day::mo, day_of({at(6h, 21), at(22h, 17)}));
  page.cut(week_day::mo, rows({1, 5}));  // row 5 is empty: never taken
  EXPECT_EQ(depth_of_undo(), 1u);
  EXPECT_EQ(page.data.undo.top().to_do, action_type::insert_item);  // its reverse
  EXPECT_EQ(clipboard(), day_of({at(22h, 17)}));
  EXPECT_EQ(page.list(week_day::mo).get(), points_list{at(6h, 21)});
}

TEST_F(commands, ThirteenCopiedPointsPasteIntoAnEmptyDayAsOneStep) {
  std::vector<set_point> points;
  for (int hour = 1; hour <= 13; ++hour) points.push_back(at(std::chrono::hours(hour), 19.5));
  page.set(week_day::mo, day_of(points));
  page.copy(week_day::mo, all);
  EXPECT_EQ(clipboard().length(), 13u);
  // Copying fills the clipboard but changes no day, so there is nothing to undo.
  EXPECT_TRUE(page.data.undo.is_empty());

  page.paste(week_day::th, none);
  EXPECT_EQ(page.list(week_day::th).get(), points_list(points));
  // A single undo has to take back all thirteen insertions, and a single redo has to bring them
  // all back.
  page.undo();
  EXPECT_TRUE(page.list(week_day::th).get().empty());
  page.redo();
  EXPECT_EQ(page.list(week_day::th).get(), points_list(points));
}

TEST_F(commands, PastingOverASelectionIsOneBracketedStep) {
  clipboard() = day_of({at(8h, 22)});
  page.set(week_day::tu, day_of({at(6h, 21), at(22h, 17)}));
  // With no row selected this is one plain insertion, recorded as its reverse without begin or end
  // markers.
  page.paste(week_day::tu, none);
  EXPECT_EQ(depth_of_undo(), 1u);
  EXPECT_EQ(page.data.undo.top().to_do, action_type::delete_item);
  // Row 0 is 06:00 here. It is deleted and the clipboard's 08:00 lands on the equal point already
  // there, leaving 08:00 and 22:00. Deletion and insertion together need the markers, and
  // begin_item lies on top because undo reads the group from there.
  page.paste(week_day::tu, rows({0}));
  EXPECT_EQ(page.list(week_day::tu).get(), (points_list{at(8h, 22), at(22h, 17)}));
  EXPECT_EQ(page.data.undo.top().to_do, action_type::begin_item);
  // Takes back the second paste only, so 06:00 returns and the 08:00 of the first paste stays.
  page.undo();
  EXPECT_EQ(page.list(week_day::tu).get(), (points_list{at(6h, 21), at(8h, 22), at(22h, 17)}));
}

TEST_F(commands, PastingIntoAFullDayPushesPointsOutAndUndoesExactly) {
  std::vector<set_point> points;
  for (int hour = 2; hour <= 14; ++hour) points.push_back(at(std::chrono::hours(hour), 20));
  page.set(week_day::we, day_of(points));
  clipboard() = day_of({at(30min, 16), at(5h, 23), at(23h, 15)});  // 05:00 exists
  // The day is full with 02:00 to 14:00. 00:30 goes in front and drops 14:00, 05:00 changes from
  // 20 to 23 degrees in place, and 23:00 would come after the last point of a full day. 05:00 thus
  // ends at index 4, behind 00:30, 02:00, 03:00 and 04:00.
  page.paste(week_day::we, none);
  const points_list after = page.list(week_day::we).get();
  ASSERT_EQ(after.size(), 13u);
  EXPECT_EQ(after.front(), at(30min, 16));
  EXPECT_EQ(after[4], at(5h, 23));
  EXPECT_EQ(after.back(), at(13h, 20));  // 14:00 pushed out, 23:00 not added
  page.undo();
  EXPECT_EQ(page.list(week_day::we).get(), points_list(points));
  EXPECT_TRUE(page.data.undo.is_empty());
}

TEST_F(commands, TheClipboardOutlivesThePageThatFilledIt) {
  {
    week_model other;
    other.set(week_day::sa, day_of({at(7h, 21)}));
    other.copy(week_day::sa, rows({0}));
  }
  // `other` is already destroyed here, so the point can only come from the shared clipboard.
  page.paste(week_day::su, none);
  EXPECT_EQ(page.list(week_day::su).get(), points_list{at(7h, 21)});
}

TEST_F(commands, DeletingAndErasing) {
  page.set(week_day::fr, day_of({at(6h, 21), at(12h, 19), at(22h, 17)}));
  page.delete_selected(week_day::fr, none);
  EXPECT_TRUE(page.data.undo.is_empty());
  // Both numbers refer to the day as it was before the command: 06:00 and 22:00 go and 12:00
  // stays, even though removing row 0 moves the later rows up.
  page.delete_selected(week_day::fr, rows({0, 2}));
  EXPECT_EQ(page.list(week_day::fr).get(), points_list{at(12h, 19)});
  page.erase(week_day::fr);
  EXPECT_TRUE(page.list(week_day::fr).get().empty());
  // The first undo brings back 12:00, the second 06:00 and 22:00. Both steps then wait in redo,
  // which gives the erase of the empty Monday something to clear.
  page.undo();
  page.undo();
  EXPECT_EQ(page.list(week_day::fr).get().size(), 3u);
  // Delete all on an empty day records nothing but empties redo.
  page.erase(week_day::mo);
  EXPECT_TRUE(page.data.redo.is_empty());
  EXPECT_TRUE(page.data.undo.is_empty());
}

TEST_F(commands, CopyingTakesOnlyARadiatorThermostatsWeekProgram) {
  page.set(week_day::mo, day_of({at(6h, 21)}));
  const week_schedule before = page.get();
  codec::device_parameters wall(codec::device_type::wall_thermostat, 0);
  // A wall thermostat has a week program too, so the refusal depends on the device type and not on
  // a missing schedule.
  wall.thermostat().schedule[week_day::mo] = day_of({at(9h, 23)});
  EXPECT_FALSE(copy_from(page, wall));
  EXPECT_EQ(page.get(), before);
  // Filling Monday through set() does not count as an edit either, so the page is still
  // unmodified.
  EXPECT_FALSE(page.is_modified());

  for (const codec::device_type kind :
       {codec::device_type::radiator_thermostat, codec::device_type::radiator_thermostat_plus}) {
    codec::device_parameters radiator(kind, 0);
    radiator.thermostat().schedule[week_day::fr] = day_of({at(7h, 22), at(23h, 16)});
    EXPECT_TRUE(copy_from(page, radiator));
    EXPECT_EQ(page.get(), radiator.thermostat().schedule);
    EXPECT_TRUE(page.is_modified());
    // The whole copied week is one undo step, which also gives the next device type the same
    // starting week.
    page.undo();
    EXPECT_EQ(page.get(), before);
  }
}

}  // namespace
