// GLib's NULL-terminated string vectors as arrays.
#pragma once

#include <string>
#include <vector>

namespace glib::chars_ptr_vectors {

using chars_ptr = const char*;
using chars_ptr_ptr = char**;

// The vector's own pointers before its terminating null, in order; nothing is copied or
// freed. A null or empty vector gives an empty array.
[[nodiscard]] std::vector<chars_ptr> convert(const chars_ptr_ptr vector);

// Copies of the vector's strings, in order; the vector and its strings are then freed
// with g_strfreev. A null vector gives an empty array and is not freed.
[[nodiscard]] std::vector<std::string> convert_and_free(chars_ptr_ptr vector);

}  // namespace glib::chars_ptr_vectors
