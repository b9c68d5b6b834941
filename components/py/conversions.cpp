// Booleans, points in time and 64-bit integers between Python and native values.
#include <cmath>

#include "py.hpp"
#include "py/detail.hpp"
#include "textora/iso_8601.hpp"

namespace py {

using o = object;

handle to_python(bool value) {
  return detail::checked_new(PY_CALL(bool_fromlong, o (*)(long))(value ? 1 : 0));
}

bool to_native_boolean(const handle& value) {
  check_handle(value);
  if (static_cast<void*>(value.ptr()) == links.true_ && links.true_ != nullptr) return true;
  if (static_cast<void*>(value.ptr()) == links.false_ && links.false_ != nullptr) return false;
  // Without the exported True and False objects, ask the interpreter for them.
  const handle true_object = to_python(true);
  if (value == true_object) return true;
  const handle false_object = to_python(false);
  if (value == false_object) return false;
  throw errors::data_error("Not a Boolean");
}

handle to_python(time value) {
  if (links.datetime_capi == nullptr) {
    void* table = PY_CALL(capsule_import, void* (*)(const char*, int))("datetime.datetime_CAPI", 0);
    if (table == nullptr) {
      err_clear();
      throw errors::use_error("Failed to locate datetime.datetime_CAPI");
    }
    links.datetime_capi = static_cast<datetime_capi*>(table);
  }
  const datetime_capi& api = *links.datetime_capi;
  const textora::calendar::fields split = textora::calendar::split(value, 0);
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(split.seconds).count();
  const int seconds_of_day = static_cast<int>(micro / 1000000);
  const int microseconds = static_cast<int>(micro % 1000000);
  return detail::checked_new(api.datetime_fromdateandtime(
      split.year, split.month, split.day, seconds_of_day / 3600, seconds_of_day / 60 % 60,
      seconds_of_day % 60, microseconds, api.timezone_utc, api.datetimetype));
}

time to_native_time(object value) {
  const std::string text = object_str(value);
  try {
    return textora::iso_8601::value<time>(text);
  } catch (const errors::end_error&) {
    throw errors::data_error("No time");
  } catch (const errors::error&) {
    throw errors::data_error("Invalid time");
  }
}

time to_native_time(const handle& value) { return to_native_time(value.ptr()); }

std::int64_t long_toint64(void* converter, object value, int& overflow) {
  overflow = 0;
  return reinterpret_cast<long long (*)(o)>(converter)(value);
}

std::uint64_t long_touint64(void* converter, object value, int& overflow) {
  overflow = 0;
  return reinterpret_cast<unsigned long long (*)(o)>(converter)(value);
}

object long_fromint64(void* constructor, std::int64_t value) {
  return reinterpret_cast<o (*)(long long)>(constructor)(value);
}

object long_fromuint64(void* constructor, std::uint64_t value) {
  return reinterpret_cast<o (*)(unsigned long long)>(constructor)(value);
}

std::int64_t as_integer64(object value) {
  int overflow = 0;
  const std::int64_t result =
      long_toint64(reinterpret_cast<void*>(PY_CALL(long_aslonglong, long long (*)(o))), value,
                   overflow);
  check_error();
  return result;
}

std::uint64_t as_unsigned64(object value) {
  int overflow = 0;
  const std::uint64_t result = long_touint64(
      reinterpret_cast<void*>(PY_CALL(long_asunsignedlonglong, unsigned long long (*)(o))), value,
      overflow);
  check_error();
  return result;
}

int callable_check(const handle& value) {
  check_handle(value);
  return PY_CALL(callable_check, int (*)(o))(value.ptr());
}

bool index_check(const handle& value) {
  check_handle(value);
  return PY_CALL(index_check, int (*)(o))(value.ptr()) == 1;
}

bool is_in(const handle& value, const handle& of_class) {
  check_handle(of_class);
  return object_isinstance(value, of_class);
}

}  // namespace py
