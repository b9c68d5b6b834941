/*
 * Walks null-terminated string vectors into a std::vector, either borrowing the string pointers or
 * copying the strings and freeing the originals.
 */
#include "glib/chars_ptr_vectors.hpp"

#include <glib.h>

namespace glib::chars_ptr_vectors {

std::vector<chars_ptr> convert(const chars_ptr_ptr vector) {
  std::vector<chars_ptr> result;
  if (vector == nullptr) return result;
  for (char** p = vector; *p != nullptr; ++p) result.push_back(*p);
  return result;
}

std::vector<std::string> convert_and_free(chars_ptr_ptr vector) {
  std::vector<std::string> result;
  if (vector == nullptr) return result;
  // The guard frees the vector after the copies are made, and also when copying throws.
  struct freer {
    char** v;
    ~freer() { g_strfreev(v); }
  } guard{vector};
  for (char** p = vector; *p != nullptr; ++p) result.emplace_back(*p);
  return result;
}

}  // namespace glib::chars_ptr_vectors
