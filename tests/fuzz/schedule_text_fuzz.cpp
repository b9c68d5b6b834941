// The week schedule text reader on arbitrary input: it either reads a week or fails with one
// of its own messages, and a week it reads, written and read again, is the same week.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vmr_io.hpp"

namespace {

constexpr std::string_view messages[] = {
    "Hour is out of range 0..24 at ",
    "Hour is expected at ",
    "Minute is out of range 0..",
    "Minute is expected at ",
    "= is expected after time at ",
    "Temperature is out of range 0..60 at ",
    "Temperature is expected at ",
    "Too many scheduling points (more than 13) at ",
    "The list of scheduling points is not ascending at ",
    "The list of scheduling points has different temperatures for the same time at ",
    "Week day (Mo, Tu etc) is expected at ",
    "Invalid week days range at ",
    "The week day specified second time at ",
    "Opening bracket is expected at ",
    "Closing bracket is expected at ",
    "No schedule is specified for ",
};

bool known(std::string_view message) {
  for (const std::string_view start : messages) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vmr_io::elv::week_schedule week;
  std::size_t pointer = 0;
  try {
    vmr_io::get(text, pointer, week);
  } catch (const errors::data_error& error) {
    if (!known(error.what())) std::abort();
    return 0;
  }
  if (pointer > text.size()) std::abort();
  const std::string written = vmr_io::image(week);
  vmr_io::elv::week_schedule again;
  std::size_t position = 0;
  vmr_io::get(written, position, again);  // a failure here escapes: the fuzzer reports it
  if (!(again == week) || position != written.size()) std::abort();
  return 0;
}
