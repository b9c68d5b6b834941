// The texts of the fixed-point renderer: a number shown with a fixed count of digits
// after the point, and the number read back from what the user typed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gtk::cell_renderer_fixed::number_text {

// Room for the text of any finite double with up to 255 digits after the point.
inline constexpr std::size_t buffer_size = 640;

// Writes `value` in fixed-point notation into `buffer` and returns the text: a minus sign
// for a negative number (also one that rounds to zero, and -0.0), at least one integer
// digit, ".", then `after` digits, or one when `after` is 0. Rounding is half away from
// zero, judged on the shortest decimal text of the double (0.15 gives 0.2). The point is
// "." whatever the locale. A value that is not finite, or `after` above 255, gives "".
std::string_view format(double value, unsigned after, char (&buffer)[buffer_size]) noexcept;
[[nodiscard]] std::string format(double value, unsigned after);

// Reads a real literal: blanks at both ends dropped, an optional sign, then a decimal
// numeral (digits with an optional fraction, single underscores between digits, an
// optional exponent) or a based one ("16#1.8#e1", a base of 2 to 16, "#" or ":"). Anything
// else, and a number beyond the largest finite double, gives none.
[[nodiscard]] std::optional<double> parse(std::string_view text) noexcept;

}  // namespace gtk::cell_renderer_fixed::number_text
