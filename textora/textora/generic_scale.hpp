// Axis rasters at round values: for a span low .. high, a minor tick step of 1, 2 or 5 times
// a power of ten, how many minor ticks lie between two major ones, where the first tick
// falls, and the decimal position of the major step (for the precision of tick labels).
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>

#include "textora/errors.hpp"

namespace textora {

template <std::floating_point Number>
struct generic_scale {
  struct scale {
    Number minor;          // the distance between two neighbouring ticks
    Number low_value;      // the first tick: the least multiple of minor not below low
    std::size_t low_tick;  // its place in its major period, 0 .. ticks (0: a major tick)
    std::size_t ticks;     // minor ticks between two major ticks (1 or 4)
    int small;             // the major step is 1, 2 or 5 × 10^small
  };

  // The raster for low .. high with about `count` major intervals. errors::constraint_error
  // for an empty or reversed span, for a span that is not finite (there is no round step
  // for it), and for one too small for distinct ticks: a step that underflows to zero, or a
  // span within a few rounding errors of its bounds.
  [[nodiscard]] static scale create(Number low, Number high, std::size_t count);
};

template <std::floating_point Number>
typename generic_scale<Number>::scale generic_scale<Number>::create(Number low, Number high,
                                                                    std::size_t count) {
  if (!(low < high)) throw errors::constraint_error();
  Number step = high - low;
  if (!std::isfinite(step)) throw errors::constraint_error();
  if (count > 1) step /= static_cast<Number>(count);
  // The loops below scale the step into 1 .. 10: a zero step would never get there, and a
  // step lost in the rounding of the bounds places every tick on one value.
  if (!(step > 0) ||
      !(high - low > 4 * std::numeric_limits<Number>::epsilon() *
                         std::max(std::abs(low), std::abs(high)))) {
    throw errors::constraint_error("Span too small for a raster");
  }
  Number power = 1;
  int small = 0;
  while (step >= 10) {
    step /= 10;
    power *= 10;
    ++small;
  }
  while (step < 1) {
    step *= 10;
    power /= 10;
    --small;
  }
  Number minor = 0;
  std::size_t ticks = 1;
  switch (static_cast<int>(step)) {
    case 6:
    case 7:
    case 8:
    case 9:
      minor = 5 * power;
      break;
    case 3:
    case 4:
    case 5:
      minor = power;
      ticks = 4;
      break;
    case 2:
      minor = power;
      break;
    default:
      minor = power / 2;
      break;
  }
  // The index of the first tick; kept floating, since it can exceed every integer type.
  const Number k = std::ceil(low / minor);
  // A step that underflowed to zero leaves no tick to place.
  if (!(minor > 0) || !std::isfinite(k)) throw errors::constraint_error();
  const auto period = static_cast<Number>(ticks + 1);
  Number place = std::remainder(k, period);
  if (place < 0) place += period;
  Number major = minor * period / power;
  while (major > Number(9.9)) {
    ++small;
    major /= 10;
  }
  return scale{minor, minor * k, static_cast<std::size_t>(place), ticks, small};
}

}  // namespace textora
