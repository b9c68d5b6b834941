// The parameter and schedule stream: whatever reads, written and read again, reads the same;
// a second write gives the same octets as the first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/stream_io.hpp"
#include "textora/errors.hpp"
#include "textora/streams.hpp"

using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace sockets::connection_state_machine::elv_max_cube_client::stream_io;
using textora::streams::string_stream;

namespace {

template <typename Value>
void round_trip(std::string_view data) {
  string_stream input(data.size() + 1);
  input.set(data);
  std::optional<Value> first;
  try {
    first.emplace(read<Value>(input));
  } catch (const errors::data_error&) {
    return;
  } catch (const errors::end_error&) {
    return;
  } catch (const errors::constraint_error&) {
    return;
  }
  string_stream output(64 * 1024);
  try {
    write(output, *first);
  } catch (const errors::constraint_error&) {
    return;  // read but not writable (a window or boost time beyond what is written)
  }
  const std::string written(output.get());
  string_stream again(written.size() + 1);
  again.set(written);
  const Value second = read<Value>(again);
  FUZZ_CHECK(second == *first);
  FUZZ_CHECK(again.unread().empty());
  string_stream rewritten(64 * 1024);
  write(rewritten, second);
  FUZZ_CHECK(rewritten.get() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0:
      round_trip<day_schedule>(data);
      break;
    case 1:
      round_trip<week_schedule>(data);
      break;
    case 2:
      round_trip<week_time>(data);
      break;
    default:
      round_trip<device_parameters>(data);
      break;
  }
  return 0;
}
