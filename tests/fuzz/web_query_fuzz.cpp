// The web control query grammar on arbitrary input: it either reads a gateway address in
// range or refuses with a request error, and an accepted query written back in canonical
// form reads as the same query.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "vmr_settings_page/web_control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  namespace web = vmr_settings_page;
  web::cube_query read;
  try {
    read = web::parse_cube_query(input);
  } catch (const web::request_error&) {
    return 0;
  }
  if (read.cube) FUZZ_CHECK(*read.cube >= 1 && *read.cube <= 0xFFFFFF);
  if (read.callback) FUZZ_CHECK(read.callback->find('&') == std::string::npos);
  (void)web::is_valid_callback(read.callback.value_or(""));
  if (!read.cube) return 0;
  char image[8];
  std::snprintf(image, sizeof image, "%06X", static_cast<unsigned>(*read.cube));
  std::string again;
  if (read.callback) again = "callback=" + *read.callback + "&";
  again += std::string("cube=") + image;
  const web::cube_query second = web::parse_cube_query(again);
  FUZZ_CHECK(second.cube == read.cube);
  FUZZ_CHECK(second.callback == read.callback);
  return 0;
}
