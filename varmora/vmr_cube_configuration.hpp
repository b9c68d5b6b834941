// The gateway configuration backup file (".max"): every thermostat's identity, names, room,
// temperatures, week program and valve settings, and optionally the gateway's metadata block.
//
// Both operations run on the GTK thread and work on a stream the caller opens and closes;
// the file holds exactly what `write` puts into the stream.
#pragma once

#include "textora/octet_stream.hpp"
#include "vmr_io.hpp"

namespace vmr_cube_configuration {

// Check values of the header: the device count plus one of these tells whether a metadata
// block follows.
inline constexpr std::int32_t without_metadata = 231261;
inline constexpr std::int32_t with_metadata = 876361;
// Capacity of the metadata object a read creates.
inline constexpr std::size_t metadata_capacity = 100000;
// The largest device count a file may announce.
inline constexpr std::int32_t max_devices = 100000;

// Writes the whole file: the thermostats of `thermostats` (radiator thermostats, radiator
// thermostats plus and wall thermostats; other members are left out) and, when `topology` is
// valid and holds a block, the metadata block. A record that cannot be written raises a data
// error "<reason> while storing thermostat <address>"; stream errors pass through.
void write(textora::octet_stream& stream, const vmr_io::device_parameters_data_sets& thermostats,
           const vmr_io::topology_handles& topology);

// Reads a whole file into new objects. Only on success are `thermostats` replaced by the
// records read and `topology` made to refer to a new metadata object (or made invalid when the
// file has no block); a failure leaves both as they were. The capacity of the new metadata
// object is that of the object `topology` refers to on entry, or 100000 octets.
void read(textora::octet_stream& stream, vmr_io::device_parameters_data_sets& thermostats,
          vmr_io::topology_handles& topology);

}  // namespace vmr_cube_configuration
