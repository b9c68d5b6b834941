/*
 * Stores the thermostats and topology of one cube in a file, and turns such a file back into
 * readable text. For a save, the data gathered through vmr_io is serialised completely in memory
 * before replace_file touches the disk. For a preview, read_backup_file bounds and loads the file,
 * vmr_cube_configuration decodes it, and show_topology and add_parameters append lines to one
 * growing string. Failures take different ways: saving reports them through vmr_trace and lets no
 * exception out, reading throws, and decoding errors become part of the preview text. No state is
 * kept between calls.
 */
#include "vmr_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "glib/object.hpp"
#include "gtk/missed.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/errors.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_cube_configuration.hpp"
#include "vmr_trace.hpp"

namespace vmr_backup {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using textora::unbounded_string_streams::unbounded_string_stream;

namespace {

void log_fault(std::string_view name) noexcept;
std::string system_message(int error);
// Writes `content` to a new temporary file beside `name` and renames it over `name`.
void replace_file(const std::string& name, std::string_view content);
void remove_stale_temporaries(const std::filesystem::path& target);
void add_line(std::string& text, std::string_view line);
void add_parameters(std::string& text, const vmr_io::device_parameters_data& data);

// The flags are positional, so they have to follow the member order of device_type_set.
constexpr vmr_io::device_type_set thermostat_kinds{false, true, true, true, false, false, false};

// A record holds at most: type, two lengths, room, address, serial, a 255-octet name,
// four temperatures, a full week program, offset, window temperature, two five-octet
// durations, four valve octets and a 255-octet room name.
constexpr std::size_t largest_record = 1 + 2 + 1 + 3 + 10 + 255 + 4 + 7 * 27 + 2 + 10 + 4 + 255;
// A cube counts its devices in one octet of its metadata block: a backup of one cube holds
// at most that many thermostats.
constexpr std::size_t largest_cube_devices = 255;

}  // namespace

// where("Save_To_File") gives " in VMR_Rooms_List.Save_To_File"; the leading space is there
// because the text is appended to other words.
std::string where(std::string_view name) { return " in VMR_Rooms_List." + std::string(name); }

// With the constants above a record is at most 736 octets, so 255 of them take 187680; the fixed
// 15 octets make that 187695, and the metadata capacity comes on top. A field that grows in the
// file format must grow in largest_record too, or read_backup_file refuses valid files.
std::size_t largest_backup_file() {
  return 2 * 5 + largest_cube_devices * largest_record + 5 +
         vmr_cube_configuration::metadata_capacity;
}

// Returns the whole content, or throws: use_error when the file cannot be opened, is not a regular
// file or is too large, end_error when reading fails midway. An empty file gives an empty string;
// judging the content is left to the decoder.
std::string read_backup_file(const std::string& path) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) throw errors::use_error(std::strerror(errno));
  // Closes the descriptor on each way out, the throws below included.
  struct closer {
    int file;
    ~closer() { ::close(file); }
  } guard{file};
  struct stat status {};
  // Asks the open descriptor and not the path, so the checks apply to the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(file, &status) != 0) throw errors::use_error(std::strerror(errno));
  // Opening a directory read-only succeeds too, so it is turned away here along with FIFOs and
  // devices.
  if (!S_ISREG(status.st_mode)) throw errors::use_error("Not a regular file");
  const std::size_t largest = largest_backup_file();
  const auto too_large = [largest] {
    return errors::use_error("The file is larger than a configuration file can be (" +
                             std::to_string(largest) + " bytes)");
  };
  if (static_cast<std::uintmax_t>(status.st_size) > largest) throw too_large();
  // One octet more than the limit tells a file that grew since fstat.
  std::string content(largest + 1, '\0');
  std::size_t got = 0;
  // read may deliver less than asked for, so the loop goes on until end of file or a full buffer.
  while (got < content.size()) {
    const ssize_t count = ::read(file, content.data() + got, content.size() - got);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw errors::end_error(std::strerror(errno));
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  // True only when the buffer was filled to its last octet, that is, when got is largest + 1.
  if (got > largest) throw too_large();
  // Cuts off the zero octets that were never overwritten.
  content.resize(got);
  return content;
}

// Nothing is written unless gathering and serialising both succeed: the handlers of the inner try
// return ahead of replace_file, so an existing file of that name stays as it was.
void save_to_file(const std::string& name, vmr_io::rf_address box) {
  try {
    const vmr_io::rf_address_maps devices =
        vmr_io::get_thermostats(box, elv::no_room, thermostat_kinds);
    std::string content;
    std::string lost_offsets;
    try {
      vmr_io::device_parameters_data_sets thermostats;
      for (const auto& [address, kind] : devices) {
        if (!elv::is_thermostat(kind)) continue;
        const auto parameters = vmr_io::get_parameters(box, address);
        // The device may have left the cube between the list and this query.
        if (!parameters.is_valid()) {
          vmr_io::trace("No parameters of " + elv::image(address) + " to store, skipped");
          continue;
        }
        if (parameters->parameters.thermostat().offset < elv::centigrade(0.0)) {
          // Each entry begins with a line break, so the first one also starts on its own line
          // below the warning's text.
          lost_offsets += "\n" + parameters->parameters.name + " (" + elv::image(address) + ")";
        }
        thermostats.insert(parameters);
      }
      const vmr_io::topology_handles topology = vmr_io::get_topology(box);
      unbounded_string_stream stream;
      vmr_cube_configuration::write(stream, thermostats, topology);
      // Copied into the outer string because the stream, and with it what unread() refers to, ends
      // with this block.
      content = std::string(stream.unread());
    } catch (const errors::layout_error&) {
      vmr_trace::say("Too many devices or rooms to store into file " + name, "Error",
                     "gtk-dialog-error", false);
      return;
    } catch (const errors::error& failure) {
      vmr_trace::say("File " + name + ": " + failure.what(), "File write error",
                     "gtk-dialog-error", false);
      return;
    }
    replace_file(name, content);
    if (!lost_offsets.empty()) {
      vmr_trace::say("The file cannot hold temperature offsets below 0.0; these thermostats "
                     "were stored with the offset 0.0:" + lost_offsets,
                     "Warning", "gtk-dialog-warning", false);
    }
  } catch (...) {
    // Reached by failures outside the inner try, for example from get_thermostats, and by
    // exceptions not derived from errors::error, such as std::bad_alloc. These are logged without
    // a message of their own here.
    log_fault("Save_To_File");
  }
}

// Gives nullopt when the file cannot be read, but a text when it can be read and not decoded; the
// caller can thus tell an unusable file from one with bad content.
std::optional<std::string> preview_text(const std::string& path) {
  std::string content;
  try {
    content = read_backup_file(path);
  } catch (const errors::error&) {
    return std::nullopt;
  }

  std::string text;
  vmr_io::device_parameters_data_sets thermostats;
  vmr_io::topology_handles topology;
  try {
    unbounded_string_stream stream;
    stream.write(textora::as_octets(content));
    vmr_cube_configuration::read(stream, thermostats, topology);
  } catch (const errors::error& failure) {
    // Nothing has been added yet, so the message is the entire preview.
    add_line(text, failure.what());
    return text;
  }
  if (topology.is_valid()) show_topology(text, topology->text());
  add_line(text, "-- Device configuration data --");
  for (const auto& member : thermostats) {
    const auto& parameters = member->parameters;
    const std::string serial = elv::serial_text(parameters.serial_no);
    switch (parameters.kind_of()) {
      case elv::device_type::radiator_thermostat_plus:
        add_line(text, "Radiator thermostat plus " + serial);
        break;
      case elv::device_type::wall_thermostat:
        add_line(text, "Wall thermostat " + serial);
        break;
      case elv::device_type::radiator_thermostat:
        add_line(text, "Radiator thermostat " + serial);
        break;
      default:
        // Continues the for loop, not just the switch: add_parameters asks for thermostat data,
        // which only the three kinds above are taken to have.
        continue;
    }
    add_parameters(text, *member);
  }
  return text;
}

// Decodes the block from front to back, with `at` as the position shared by the lambdas. A room
// takes 5 octets plus its name (ID, length, name, three address octets), so "Hall" needs 9; a
// device takes 16 plus its name. Lines are added only once a record is fully decoded, so a
// truncated one leaves no partial entry.
void show_topology(std::string& text, std::string_view block) {
  std::size_t at = 0;
  const auto left = [&] { return block.size() - at; };
  // Does not check the bounds itself: each use needs a preceding test of left().
  const auto octet = [&] { return static_cast<std::uint8_t>(block[at++]); };
  const auto address = [&] {
    if (left() < 3) throw errors::data_error("Invalid response, missing device RF address");
    const std::uint32_t value = octet() * 65536u + octet() * 256u;
    return elv::rf_address(value + octet());
  };
  try {
    if (block.size() < 2 || block[0] != 'V' || block[1] != 2) {
      throw errors::data_error("malformed data header");
    }
    at = 2;
    // A bare header is accepted and adds no lines.
    if (left() == 0) return;
    const unsigned rooms = octet();
    add_line(text, "-- Topology metadata --");
    add_line(text, "Total rooms: " + std::to_string(rooms));
    for (unsigned i = 1; i <= rooms; ++i) {
      const std::string number = std::to_string(i);
      if (left() == 0) throw errors::data_error("missing room ID (room " + number + ")");
      const unsigned id = octet();
      if (left() == 0) throw errors::data_error("missing room name length (room " + number + ")");
      const std::size_t length = octet();
      if (left() < length) throw errors::data_error("wrong name length (room " + number + ")");
      const std::string name = elv::name_text(block.substr(at, length));
      at += length;
      const elv::rf_address room_address = address();
      add_line(text, "  Room name: " + name);
      add_line(text, "  ID: " + std::to_string(id));
      add_line(text, "  Address: " + elv::image(room_address));
    }
    // A block may end after its rooms; the device part is then left out without an error.
    if (left() == 0) return;
    const unsigned devices = octet();
    add_line(text, "Total devices: " + std::to_string(devices));
    for (unsigned i = 1; i <= devices; ++i) {
      const std::string number = std::to_string(i);
      if (left() == 0) throw errors::data_error("Invalid response, missing device type");
      const unsigned type = octet();
      // Type octets above 5 are shown as unknown instead of being cast to a value outside the
      // handled range.
      const auto kind = type > 5 ? elv::device_type::unknown : static_cast<elv::device_type>(type);
      const elv::rf_address device_address = address();
      if (left() < 10) {
        throw errors::data_error("missing device serial number (device " + number + ")");
      }
      const std::string serial = elv::name_text(block.substr(at, 10));
      at += 10;
      if (left() == 0) throw errors::data_error("missing name length (device " + number + ")");
      const std::size_t length = octet();
      if (left() < length) throw errors::data_error("wrong name length (device " + number + ")");
      const std::string name = elv::name_text(block.substr(at, length));
      at += length;
      if (left() == 0) throw errors::data_error("missing room ID (device " + number + ")");
      const unsigned room = octet();
      add_line(text, "  Device name: " + name);
      add_line(text, "  Address: " + elv::image(device_address));
      add_line(text, "  Serial No: " + serial);
      add_line(text, "  Type: " + elv::image(kind));
      add_line(text, "  Room ID: " + std::to_string(room));
    }
  } catch (const errors::error& failure) {
    // What was decoded before the fault stays in the text, and the message follows as its last
    // line.
    add_line(text, failure.what());
  }
}

namespace {

void add_line(std::string& text, std::string_view line) {
  text += line;
  // Lines are ended by a carriage return alone, the last one included.
  text += '\r';
}

std::string valve_percent(elv::ratio value) {
  // Rounds to the nearest whole percent in integers: adding `one` to the doubled numerator is
  // adding one half to the quotient. A full ratio gives 201 * one / (2 * one), which truncates to
  // 100.
  return std::to_string((value.count() * 100u * 2 + elv::ratio::one) / (2 * elv::ratio::one));
}

// Window and boost times as hours and minutes. A file may hold far more than 99 hours (the
// reader takes whatever a duration can hold), so the hours take as many digits as they need.
std::string hours_and_minutes(elv::duration time) {
  if (time < std::chrono::hours(100)) return elv::minutes(time);
  const auto total = std::chrono::duration_cast<std::chrono::minutes>(time).count();
  // For 6005 minutes this gives 100 hours and 5 minutes; seconds were already dropped by the cast.
  return std::to_string(total / 60) + ":" + elv::image2(static_cast<int>(total % 60));
}

void add_parameters(std::string& text, const vmr_io::device_parameters_data& data) {
  const auto& p = data.parameters;
  const auto& t = p.thermostat();
  add_line(text, "  Address: " + elv::image(p.address));
  add_line(text, "  Name: " + elv::name_text(p.name));
  add_line(text, "  Room ID: " + std::to_string(p.room.value()));
  add_line(text, "  Room name: " + elv::name_text(data.room));
  add_line(text, "  Comfort: " + elv::image(t.comfort));
  add_line(text, "  Eco: " + elv::image(t.eco));
  add_line(text, "  Max: " + elv::image(t.max));
  add_line(text, "  Min: " + elv::image(t.min));
  add_line(text, "  Offset: " + elv::image(t.offset));
  add_line(text, "  Window open: " + elv::image(t.window_open));
  // The valve, boost and decalcification values exist only for devices with a radiator part, so it
  // is tested before radiator() is called.
  if (p.has_radiator()) {
    const auto& r = p.radiator();
    add_line(text, "  Window time: " + hours_and_minutes(r.window_time));
    add_line(text, "  Boost time: " + hours_and_minutes(r.boost_time));
    add_line(text, "  Boost valve: " + valve_percent(r.boost_valve));
    add_line(text, "  Decalc.: " + elv::image(r.decalcification, true));
    add_line(text, "  Max valve: " + valve_percent(r.max_valve));
    add_line(text, "  Valve offset: " + valve_percent(r.valve_offset));
  }
  // The cast relies on the week_day values running from 0 to 6. A day without points still gets
  // its line, with nothing after the colon.
  for (int day = 0; day < 7; ++day) {
    const auto week_day = static_cast<elv::week_day>(day);
    std::string line = "  " + elv::image(week_day, true) + ":";
    for (const auto& point : t.schedule[week_day].points()) {
      line += " " + elv::minutes(point.last) + "=" + elv::image(point.point);
    }
    add_line(text, line);
  }
}

// Building the string can itself throw, and an exception leaving a noexcept function would end the
// program, hence the empty handler.
void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

// Returns a copy, since the buffer behind strerror may be overwritten by a later call.
std::string system_message(int error) { return std::strerror(error); }

// Readers of `name` see either the old content or the complete new one. The temporary file is in
// the target's own directory because rename cannot cross file systems: "/data/house.cfg" is
// written as "/data/.house.cfg.XXXXXX" first. With a umask of 022 the finished file has mode 0644.
// Failures of writing, closing or renaming remove the temporary file and are reported, not thrown.
void replace_file(const std::string& name, std::string_view content) {
  std::filesystem::path target(name);
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  if (target.parent_path().empty()) temporary = "." + target.filename().string() + ".XXXXXX";
  // Has to come before mkstemp, or it could remove the file just created.
  remove_stale_temporaries(target);
  // Replaces the X characters in place, so from here on `temporary` holds the real name that
  // unlink, chmod and rename need.
  const int file = ::mkstemp(temporary.data());
  if (file < 0) {
    vmr_trace::say("File " + name + ": " + system_message(errno), "Output file open error",
                   "gtk-dialog-error", false);
    return;
  }
  std::size_t done = 0;
  int failure = 0;
  // write may take only part of the content; the loop resumes at `done`.
  while (done < content.size()) {
    const ssize_t count = ::write(file, content.data() + done, content.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // A write of zero octets leaves no errno to report and would repeat forever, so it counts as
      // an I/O error.
      failure = count < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  // Flushed before the rename, so that after a system crash the name does not refer to data that
  // never reached the disk.
  if (failure == 0 && ::fsync(file) != 0) failure = errno;
  if (failure != 0) {
    ::close(file);
    ::unlink(temporary.c_str());
    vmr_trace::say("File " + name + ": " + system_message(failure), "File write error",
                   "gtk-dialog-error", false);
    return;
  }
  // Some file systems report a failed write only on close, so its result decides whether the old
  // file may be replaced.
  if (::close(file) != 0) {
    // Kept before unlink, which can change errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    vmr_trace::say("File " + name + ": " + system_message(error), "File close error",
                   "gtk-dialog-error", false);
    return;
  }
  // mkstemp creates the file 0600; a backup is an ordinary user file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temporary.c_str(), 0666 & ~mask);
  if (::rename(temporary.c_str(), name.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    vmr_trace::say("File " + name + ": " + system_message(error), "Output file open error",
                   "gtk-dialog-error", false);
  }
}

// A program ended between writing its temporary file and renaming it leaves the file
// behind; the next save of the same name removes them: only names of exactly the pattern
// that replace_file gives to mkstemp.
void remove_stale_temporaries(const std::filesystem::path& target) {
  // The prefix must stay the same as the one replace_file puts before its X characters; otherwise
  // leftovers are no longer found.
  gtk::missed::remove_stale_temporaries(target.parent_path().string(),
                                        "." + target.filename().string() + ".");
}

}  // namespace

}  // namespace vmr_backup
