// Schedule files: one week program in the gateway's binary layout, nothing else.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textora/errors.hpp"
#include "textora/streams.hpp"
#include "vmr_schedule.hpp"

namespace vmr_schedule {

namespace {

// Seven counts and 13 points of two octets per day.
constexpr std::size_t longest_file = 7 * (1 + 2 * day_rows);

std::string reason_of(const std::exception& error, const char* otherwise) {
  const std::string text = error.what();
  return text.empty() || text == "std::exception" ? otherwise : text;
}

file_failure failure_of(const char* title, const std::string& name, const std::string& reason) {
  return {title, "File " + name + ": " + reason};
}

// Closes a descriptor once, unless released.
struct descriptor {
  int fd = -1;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int result = fd;
    fd = -1;
    return result;
  }
};

}  // namespace

week_schedule read_schedule(std::string_view octets) {
  textora::streams::string_stream stream(octets.size() + 1);
  stream.set(octets);
  return codec::stream_io::read<week_schedule>(stream);
}

std::string write_schedule(const week_schedule& program) {
  textora::streams::string_stream stream(longest_file);
  codec::stream_io::write(stream, program);
  return std::string(stream.get());
}

std::optional<week_schedule> load_file(const std::string& name, file_failure& failure) {
  // Non-blocking and regular files only: a FIFO without a writer or a device would hold
  // the GUI for ever.
  descriptor file{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    failure = failure_of("Open file error", name, std::strerror(errno));
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    failure = failure_of("Open file error", name, std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    failure = failure_of("Open file error", name, "Not a regular file");
    return std::nullopt;
  }
  // Only the first longest_file octets can matter: what follows Sunday is not read.
  std::string octets(longest_file, '\0');
  std::size_t got = 0;
  while (got < octets.size()) {
    const ssize_t count = ::read(file.fd, octets.data() + got, octets.size() - got);
    if (count < 0) {
      if (errno == EINTR) continue;
      failure = failure_of("File read error", name, std::strerror(errno));
      return std::nullopt;
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  octets.resize(got);
  try {
    return read_schedule(octets);
  } catch (const errors::end_error& error) {
    failure = failure_of("File read error", name, reason_of(error, "Unexpected end of file"));
  } catch (const std::exception& error) {
    failure = failure_of("File read error", name, reason_of(error, "Malformed schedule"));
  }
  return std::nullopt;
}

bool save_file(const std::string& name, const week_schedule& program, file_failure& failure) {
  std::string octets;
  try {
    octets = write_schedule(program);
  } catch (const std::exception& error) {
    failure = failure_of("File write error", name, reason_of(error, "Unwritable schedule"));
    return false;
  }
  // The temporary file lies beside the target, so the rename stays on one file system.
  const std::filesystem::path target(name);
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  descriptor file{::mkstemp(temporary.data())};
  if (file.fd < 0) {
    failure = failure_of("Output file open error", name, std::strerror(errno));
    return false;
  }
  const auto drop = [&](const char* title, int code) {
    ::unlink(temporary.c_str());
    failure = failure_of(title, name, std::strerror(code));
    return false;
  };
  // mkstemp makes the file 0600; a schedule is no secret, give it the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(file.fd, 0666 & ~mask);
  std::size_t done = 0;
  while (done < octets.size()) {
    const ssize_t count = ::write(file.fd, octets.data() + done, octets.size() - done);
    if (count < 0) {
      if (errno == EINTR) continue;
      return drop("File write error", errno);
    }
    done += static_cast<std::size_t>(count);
  }
  if (::fsync(file.fd) != 0) return drop("File write error", errno);
  if (::close(file.release()) != 0) return drop("File close error", errno);
  if (::rename(temporary.c_str(), name.c_str()) != 0) return drop("File close error", errno);
  return true;
}

bool open_schedule(week_model& model, const std::string& name, file_failure& failure) {
  const std::optional<week_schedule> program = load_file(name, failure);
  if (!program) return false;
  model.replace(*program);
  return true;
}

bool save_to_file(week_model& model, const std::string& name, file_failure& failure) {
  if (!save_file(name, model.get(), failure)) return false;
  model.clear_history();
  return true;
}

}  // namespace vmr_schedule
