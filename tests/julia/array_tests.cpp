// One-dimensional arrays, against the fixture runtime.
#include "julia_test_support.hpp"

namespace {

using julia_test::failure_of;
using unsigned_arrays = julia::generic_1d_array<std::uint32_t, &julia::uint32_type>;
using uchar_arrays = julia::generic_1d_array<std::uint8_t, &julia::uint8_type>;
using points_arrays = julia::generic_1d_array<julia::value_t, &julia::anytuple_type>;

class JuliaArrays : public ::testing::Test {
protected:
  // Runs before each test, so that a test can also be run alone with the runtime started.
  void SetUp() override { julia_test::start(); }
};

TEST_F(JuliaArrays, CopyVectorsBothWays) {
  const julia::value_t empty = unsigned_arrays::to_julia({});
  EXPECT_EQ(unsigned_arrays::length(empty), 0u);
  EXPECT_TRUE(unsigned_arrays::value(empty).empty());

  // 0xFFFFFF needs three octets, so a copy that narrowed the elements would show.
  const std::vector<std::uint32_t> addresses{1, 2, 0xFFFFFF};
  const julia::value_t vector = unsigned_arrays::to_julia(addresses);
  EXPECT_TRUE(julia::is_array(vector));
  EXPECT_EQ(julia::element_type(vector), julia::uint32_type());
  EXPECT_EQ(julia::dimension(vector), 1u);
  EXPECT_EQ(julia::length(vector, 1), 3u);
  EXPECT_EQ(unsigned_arrays::value(vector), addresses);
  // Indices count from 1, as in Julia: 3 is the last element here, while 4 and 0 are both refused.
  EXPECT_EQ(unsigned_arrays::get(vector, 3), 0xFFFFFFu);
  unsigned_arrays::set(vector, 1, 9);
  EXPECT_EQ(unsigned_arrays::get(vector, 1), 9u);
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)unsigned_arrays::get(vector, 4); }),
            "Subscript error");
  EXPECT_THROW((void)unsigned_arrays::get(vector, 0), errors::constraint_error);

  const std::vector<std::uint8_t> selector{1, 0, 1};
  EXPECT_EQ(uchar_arrays::value(uchar_arrays::to_julia(selector)), selector);
}

TEST_F(JuliaArrays, RefuseAnotherElementTypeBeforeCopying) {
  // Four octets hold a single 32-bit number. Read as four elements of that type they would span 16
  // octets, past the end of the data, so the element type must be checked before the copy.
  const julia::value_t narrow = uchar_arrays::to_julia(std::vector<std::uint8_t>{1, 2, 3, 4});
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)unsigned_arrays::value(narrow); }),
            "Type error");
  EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)unsigned_arrays::get(narrow, 1); }),
            "Type error");
  // Not an array at all: refused before the runtime, which reads an array's header without
  // looking at what it is given, is asked for the length.
  for (const julia::value_t other : {julia::to_julia(1.0), julia::to_julia(std::int64_t{3})}) {
    EXPECT_EQ(failure_of<errors::constraint_error>([&] { (void)unsigned_arrays::length(other); }),
              "Not an array");
  }
  // The refusals above come from the binding's own checks and leave no exception pending in Julia.
  EXPECT_FALSE(julia::exception_occurred());
}

TEST_F(JuliaArrays, PointsAreTupleValues) {
  // Creating a Julia value may run the garbage collector, which does not see references held in
  // C++ locals. Each tuple is therefore put into a slot before the next value is created, and
  // `rooted` must outlive the building of the array.
  julia::holder<2> rooted;
  const julia::value_t first = julia::to_julia(julia::values_array{julia::to_julia(1.0)});
  rooted.set(julia::slot{1}, first);
  const julia::value_t second = julia::to_julia(julia::values_array{julia::to_julia(2.0)});
  rooted.set(julia::slot{2}, second);
  const julia::value_t points = points_arrays::to_julia(std::vector<julia::value_t>{first, second});
  EXPECT_EQ(julia::element_type(points), julia::anytuple_type());
  EXPECT_EQ(points_arrays::value(points), (std::vector<julia::value_t>{first, second}));
}

}  // namespace
