#include "textora/utf8/categorization.hpp"

#include <algorithm>
#include <array>

namespace textora::utf8::categorization {

namespace {

using enum general_category;

constexpr points_range rows[] = {
#include "textora/utf8/categorization_table.inc"
};

constexpr bool well_formed() {
  for (std::size_t index = 0; index < std::size(rows); ++index) {
    if (rows[index].from > rows[index].to || rows[index].category == cn) return false;
    if (index > 0 && rows[index - 1].to >= rows[index].from) return false;
  }
  return std::size(rows) <= 0xFFFF && rows[std::size(rows) - 1].to <= utf8_code_point_last;
}
static_assert(well_formed(), "the category table must be ascending and disjoint");

// Latin-1 is looked up most often (protocol text, names); it gets a direct table.
constexpr auto latin_1 = [] {
  std::array<general_category, 0x100> result{};
  result.fill(co);
  for (const points_range& row : rows) {
    for (utf8_code_point code = row.from; code <= row.to && code < result.size(); ++code) {
      result[code] = row.category;
    }
  }
  return result;
}();

constexpr std::uint32_t bit(general_category value) {
  return 1U << static_cast<unsigned>(value);
}

bool is_in(utf8_code_point value, std::uint32_t categories) {
  return (bit(category(value)) & categories) != 0;
}

constexpr std::uint32_t letters = bit(lu) | bit(ll) | bit(lt) | bit(lm) | bit(lo);

constexpr std::string_view images[] = {"LU", "LL", "LT", "LM", "LO", "MN", "MC", "ME", "ND", "NL",
                                       "NO", "PC", "PD", "PS", "PE", "PI", "PF", "PO", "SM", "SC",
                                       "SK", "SO", "ZS", "ZL", "ZP", "CC", "CF", "CS", "CO", "CN"};
static_assert(std::size(images) == static_cast<std::size_t>(cn) + 1);

}  // namespace

constinit const range_array mapping{rows};

std::string_view image(general_category value) noexcept {
  return images[static_cast<std::size_t>(value)];
}

general_category category(utf8_code_point value) noexcept {
  if (value < latin_1.size()) return latin_1[value];
  // The last row that starts at or before `value`, if it reaches `value`.
  const auto after =
      std::upper_bound(std::begin(rows), std::end(rows), value,
                       [](utf8_code_point v, const points_range& row) { return v < row.from; });
  if (after == std::begin(rows)) return co;
  const points_range& row = *(after - 1);
  return value <= row.to ? row.category : co;
}

bool is_alphanumeric(utf8_code_point value) noexcept {
  return is_in(value, letters | bit(nd));
}
bool is_control(utf8_code_point value) noexcept {
  return category(value) == cc;
}
bool is_digit(utf8_code_point value) noexcept {
  return category(value) == nd;
}
bool is_identifier_extend(utf8_code_point value) noexcept {
  return is_in(value, bit(mn) | bit(mc) | bit(nd) | bit(pc) | bit(cf));
}
bool is_identifier_start(utf8_code_point value) noexcept {
  return is_in(value, letters | bit(nl));
}
bool is_letter(utf8_code_point value) noexcept {
  return is_in(value, letters);
}
bool is_lower(utf8_code_point value) noexcept {
  return category(value) == ll;
}
bool is_other_format(utf8_code_point value) noexcept {
  return category(value) == cf;
}
bool is_space(utf8_code_point value) noexcept {
  return category(value) == zs;
}
bool is_title(utf8_code_point value) noexcept {
  return category(value) == lt;
}
bool is_upper(utf8_code_point value) noexcept {
  return category(value) == lu;
}

namespace {

// Appends [low, high] to `runs`, joining it to the last run when they touch.
void append_run(code_points_ranges& runs, utf8_code_point low, utf8_code_point high) {
  if (!runs.empty() && runs.back().high + 1 == low) {
    runs.back().high = high;
  } else {
    runs.push_back({low, high});
  }
}

// A predicate of the general category alone is constant over each row of the table and over
// each gap between rows (which is `co`), so one question per row and gap gives its runs.
code_points_ranges category_runs(bool (*predicate)(utf8_code_point)) {
  code_points_ranges runs;
  utf8_code_point next = 0;
  for (const points_range& row : rows) {
    if (row.from > next && predicate(next)) append_run(runs, next, row.from - 1);
    if (predicate(row.from)) append_run(runs, row.from, row.to);
    next = row.to + 1;
  }
  if (next <= utf8_code_point_last && predicate(next)) append_run(runs, next, utf8_code_point_last);
  return runs;
}

struct known_runs {
  bool (*predicate)(utf8_code_point);
  code_points_ranges runs;
};

}  // namespace

const code_points_ranges* runs_of(bool (*predicate)(utf8_code_point)) noexcept {
  static const std::array<known_runs, 14> known = [] {
    std::array<known_runs, 14> result{{
        {&is_alphanumeric, category_runs(&is_alphanumeric)},
        {&is_control, category_runs(&is_control)},
        {&is_digit, category_runs(&is_digit)},
        {&is_identifier_extend, category_runs(&is_identifier_extend)},
        {&is_identifier_start, category_runs(&is_identifier_start)},
        {&is_letter, category_runs(&is_letter)},
        {&is_lower, category_runs(&is_lower)},
        {&is_other_format, category_runs(&is_other_format)},
        {&is_space, category_runs(&is_space)},
        {&is_title, category_runs(&is_title)},
        {&is_upper, category_runs(&is_upper)},
        // The predicates of fixed code points, as their definitions state them.
        {&is_iso_646, {{0x00, 0x7F}}},
        {&is_subscript_digit, {{0x2080, 0x208A}}},
        {&is_superscript_digit, {{0xB2, 0xB3}, {0xB9, 0xB9}, {0x2070, 0x2079}}},
    }};
    return result;
  }();
  if (predicate == nullptr) return nullptr;
  for (const known_runs& entry : known) {
    if (entry.predicate == predicate) return &entry.runs;
  }
  return nullptr;
}

}  // namespace textora::utf8::categorization
