#include "julia.hpp"
#include "julia/detail.hpp"

namespace julia::detail {

std::size_t array_length(value_t object) {
  check_value(object);
  // The runtime reads the array header without looking: anything else is refused first.
  if (!is_array(object)) throw errors::constraint_error("Not an array");
  const value_t length = JL_CALL(arraylen, value_t (*)(value_t))(object);
  check_error();
  const std::int64_t count = value<std::int64_t>(length);
  if (count < 0) throw errors::constraint_error();
  return static_cast<std::size_t>(count);
}

void* array_data(value_t object, datatype_t element) {
  check_value(object);
  // Raw copies are only as wide as the native element: another element type is refused before
  // the storage is touched.
  if (!is_array(object) || dimension(object) != 1 || element_type(object) != element)
    throw errors::constraint_error("Type error");
  void* data = *reinterpret_cast<void* const*>(object);
  if (data == nullptr) throw errors::constraint_error();
  return data;
}

value_t new_vector(datatype_t element, std::size_t length) {
  check_type(element);
  const value_t vector_type =
      JL_CALL(apply_array_type, value_t (*)(value_t, std::size_t))(element, 1);
  return JL_CALL(alloc_array_1d, value_t (*)(value_t, std::size_t))(vector_type, length);
}

}  // namespace julia::detail
