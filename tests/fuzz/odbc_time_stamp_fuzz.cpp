// Driver time stamps (16 octets from a data source) into time values and back: every stamp
// that is accepted with its fields in their usual ranges names the same fields again (in UTC,
// so that no clock change intervenes; the fraction to the microsecond), and every accepted
// stamp names an instant that survives the way back.
// Also wide text through the driver buffer conversions.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "odbc/sqltypes.hpp"
#include "odbc/thin.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace odbc::sqltypes;
  if (size >= sizeof(sql_timestamp_struct)) {
    sql_timestamp_struct stamp;
    std::memcpy(&stamp, data, sizeof stamp);
    textora::calendar::time_value instant;
    bool accepted = true;
    try {
      instant = to_time(stamp);
    } catch (const errors::error&) {
      accepted = false;
    }
    if (accepted) {
      const sql_timestamp_struct back = from_time(instant);
      const bool usual = stamp.hour < 24 && stamp.minute < 60 && stamp.second < 60;
      if (usual &&
          (back.year != stamp.year || back.month != stamp.month || back.day != stamp.day ||
           back.hour != stamp.hour || back.minute != stamp.minute ||
           back.second != stamp.second || back.fraction != stamp.fraction / 1000 * 1000)) {
        std::abort();
      }
      if (to_time(back) != instant) std::abort();
    }
  }
  std::u16string wide(size / 2, u'\0');
  std::memcpy(wide.data(), data, wide.size() * 2);
  const sqlwchar_array buffer = odbc::thin::to_c(wide);
  const std::u16string back = odbc::thin::to_native(buffer);
  if (back != wide.substr(0, wide.find(u'\0'))) std::abort();
  if (buffer.back() != 0 || buffer.size() != back.size() + 1) std::abort();
  return 0;
}
