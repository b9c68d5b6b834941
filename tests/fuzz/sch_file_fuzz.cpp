// Schedule files: whatever the reader accepts is written back as the canonical form of the
// octets it consumed and reads again the same; whatever it refuses leaves a page's lists and
// history untouched.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "fuzz_check.hpp"
#include "textora/errors.hpp"
#include "vmr_schedule.hpp"

using namespace vmr_schedule;

namespace {

std::string file_name() {
  static const std::string name = [] {
    char pattern[] = "/tmp/sch_file_fuzz_XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    return std::string(pattern);
  }();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view octets(reinterpret_cast<const char*>(data), size);
  std::optional<week_schedule> first;
  try {
    first.emplace(read_schedule(octets));
  } catch (const errors::data_error&) {
  } catch (const errors::end_error&) {
  }
  if (first) {
    const std::string written = write_schedule(*first);
    FUZZ_CHECK(written.size() <= size);
    FUZZ_CHECK(read_schedule(written) == *first);
    FUZZ_CHECK(write_schedule(read_schedule(written)) == written);
  }

  // Through a file and a page: a refused file changes nothing, an accepted one is one step.
  const std::string name = file_name();
  if (FILE* file = std::fopen(name.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
  } else {
    return 0;
  }
  week_model model;
  week_schedule before;
  before[week_day::we] = day_schedule(std::vector<set_point>{{std::chrono::hours(7), centigrade(21.0)}});
  model.set(week_day::we, before[week_day::we]);
  file_failure failure;
  if (open_schedule(model, name, failure)) {
    FUZZ_CHECK(first.has_value());
    FUZZ_CHECK(model.get() == *first);
    model.undo();
    FUZZ_CHECK(!model.is_modified());
  } else {
    FUZZ_CHECK(!first.has_value());
    FUZZ_CHECK(failure.title == "File read error");
    FUZZ_CHECK(failure.text.rfind("File " + name + ": ", 0) == 0);
    FUZZ_CHECK(!model.is_modified());
  }
  FUZZ_CHECK(model.get() == before);
  return 0;
}
