// The real road: an installed Julia 1.6 named by VARMORA_JULIA_LIBRARY. Skipped where none is
// installed (Debian has no Julia package).
#include <cstdlib>

#include "julia.hpp"
#include "julia/load_julia_library.hpp"
#include "julia_test_support.hpp"

namespace {

TEST(JuliaInstalledRuntime, StartsEvaluatesAndConverts) {
  const char* library = std::getenv("VARMORA_JULIA_LIBRARY");
  // An empty variable counts as unset.
  if (library == nullptr || *library == '\0')
    GTEST_SKIP() << "Julia 1.6 is not installed here: set VARMORA_JULIA_LIBRARY to the path of "
                    "an installed libjulia.so.1 to run the binding against it";
  // The library must be loaded before `init`, and both must come before any other call to Julia.
  // The exit hook at the end closes the runtime, so further checks belong above it.
  julia::load(library);
  julia::init();
  ASSERT_TRUE(julia::is_started());
  EXPECT_EQ(julia::value<std::int64_t>(julia::eval_string("1 + 2")), 3);
  EXPECT_EQ(julia_test::failure_of<julia::julia_error>(
                [] { (void)julia::eval_string("error(\"Boom\")"); }),
            "Boom");

  julia::tuple list;
  // The list lives in C++ memory that Julia's collector does not scan. The slots keep 21.5 alive
  // while the address is created, and both while the tuple is built.
  julia::holder<2> rooted;
  rooted.set(julia::slot{1}, julia::to_julia(21.5));
  julia::add(list, "set_temperature", rooted.get(julia::slot{1}));
  rooted.set(julia::slot{2}, julia::to_julia(std::uint32_t{0x123456}));
  julia::add(list, "address", rooted.get(julia::slot{2}));
  const julia::tuple back = julia::value<julia::tuple>(julia::to_julia(list));
  // Positions count from 1, so the second element added is number 2.
  EXPECT_EQ(julia::get_name(back, 2), "address");
  EXPECT_EQ(julia::value<double>(julia::get_value(back, "set_temperature")), 21.5);

  using unsigned_arrays = julia::generic_1d_array<std::uint32_t, &julia::uint32_type>;
  const std::vector<std::uint32_t> addresses{1, 2, 3};
  EXPECT_EQ(unsigned_arrays::value(unsigned_arrays::to_julia(addresses)), addresses);

  using namespace std::chrono_literals;
  const julia::day_duration noon = 12h;
  EXPECT_EQ(julia::value<julia::day_duration>(julia::to_julia(noon)), noon);
  julia::atexit_hook(0);
}

}  // namespace
