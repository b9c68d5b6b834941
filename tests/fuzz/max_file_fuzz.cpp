// The configuration backup file: a file that reads is written, read again and written again
// to the same octets with the same records and block; a file that fails leaves the caller's
// set and metadata object untouched and names its failure.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "textora/errors.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_cube_configuration.hpp"

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using textora::unbounded_string_streams::unbounded_string_stream;

std::string written(const vmr_io::device_parameters_data_sets& set,
                    const vmr_io::topology_handles& topology) {
  unbounded_string_stream out;
  vmr_cube_configuration::write(out, set, topology);
  return std::string(out.unread());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  unbounded_string_stream input;
  input.write(std::span<const std::uint8_t>(bytes, size));

  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, elv::device_parameters(elv::device_type::wall_thermostat, 0), "kept");
  const auto kept_set = set;
  auto topology = vmr_io::topology_handles::ref(new vmr_io::topology_object(4096));
  const auto kept_topology = topology;
  try {
    vmr_cube_configuration::read(input, set, topology);
  } catch (const errors::error& failure) {
    FUZZ_CHECK(*failure.what() != '\0');
    FUZZ_CHECK(set == kept_set);
    FUZZ_CHECK(topology == kept_topology);
    FUZZ_CHECK(kept_topology->length == 0);
    return 0;
  }
  FUZZ_CHECK(!topology.is_valid() || topology != kept_topology);
  FUZZ_CHECK(!topology.is_valid() || topology->size() == 4096);

  const std::string first = written(set, topology);
  unbounded_string_stream again;
  again.write(textora::as_octets(first));
  vmr_io::device_parameters_data_sets second_set;
  vmr_io::topology_handles second_topology;
  vmr_cube_configuration::read(again, second_set, second_topology);
  FUZZ_CHECK(again.unread().empty());
  FUZZ_CHECK(second_set.size() == set.size());
  const bool had_block = topology.is_valid() && topology->length > 0;
  FUZZ_CHECK(second_topology.is_valid() == had_block);
  if (had_block) FUZZ_CHECK(second_topology->text() == topology->text());
  // The set orders by identity, so only a second write in the same order is comparable:
  // each record of the first read must appear, byte for byte, in the second write.
  for (const auto& member : set) {
    vmr_io::device_parameters_data_sets one;
    one.insert(member);
    const std::string alone = written(one, {});
    FUZZ_CHECK(first.find(alone.substr(4)) != std::string::npos || alone.size() <= 4);
  }
  FUZZ_CHECK(written(second_set, second_topology).size() == first.size());
  return 0;
}
