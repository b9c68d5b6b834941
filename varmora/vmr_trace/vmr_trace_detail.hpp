// What the parts of the trace unit share among themselves.
#pragma once

#include <string>
#include <string_view>

namespace vmr_trace::detail {

// True on a thread while it holds the trace file's lock.
extern thread_local bool writing;

// Writes `text` and a line end as one record when a file is open; false when nothing was
// written. Never throws.
bool write_record(std::string_view text) noexcept;

// Opens the trace file (see open_trace); errors::use_error with the reason on failure.
// A file already open is kept.
void open_file(const std::string& name, bool append);

}  // namespace vmr_trace::detail
