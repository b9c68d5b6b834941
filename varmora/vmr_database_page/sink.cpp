// What both database sinks share: the trace and error-report conventions, and the texts of
// the page's trace lines.
#include <algorithm>
#include <string>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"

namespace vmr_database_page {

namespace {

// The message of the exception, or the empty text for one that carries none.
std::string message_of(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
  }
  return {};
}

// The calling thread's outlet: set on a sink's own thread only.
thread_local report_outlet* outlet = nullptr;

}  // namespace

void set_report_outlet(report_outlet* to) noexcept { outlet = to; }

bool db_tracing() {
  return vmr_io::db_trace.load() && vmr_io::view != nullptr;
}

void trace_db(std::string_view line) {
  if (outlet != nullptr) {
    outlet->line(line);
    return;
  }
  if (db_tracing()) vmr_io::view->trace(line, vmr_trace::trace_type::message_text, {});
}

void report(std::string_view context, const std::exception_ptr& error, bool silent) {
  if (outlet != nullptr) {
    outlet->report(context, error, silent);
    return;
  }
  if (silent) {
    // Nobody asked to see it: only a trace line, and nothing without a trace box.
    if (const vmr_trace::trace_box box = vmr_io::view; box != nullptr) box->trace(context, error);
  } else {
    // The context starts with a blank, made to follow a location in a fault record; a box
    // starts with its first word.
    std::string text(context.substr(std::min(context.find_first_not_of(' '), context.size())));
    text += ". ";
    text += message_of(error);
    vmr_trace::say(text, "Error", "gtk-dialog-error", false);
  }
}

// ---------------------------------------------------------------------------------------
// Texts

std::string where(std::string_view name) {
  std::string text = " in VMR_Database_Page.";
  text += name;
  return text;
}

std::string operator&(std::string_view left, rf_address right) {
  std::string text(left);
  text += std::to_string(right.value());
  text += " [";
  text += sockets::connection_state_machine::elv_max_cube_client::image(right);
  text += "]";
  return text;
}

std::string operator&(std::string_view left, centigrade right) {
  return std::string(left) + sockets::connection_state_machine::elv_max_cube_client::image(right);
}

std::string operator&(std::string_view left, std::int32_t right) {
  return std::string(left) + std::to_string(right);
}

std::string operator&(std::string_view left, std::uint8_t right) {
  return std::string(left) + std::to_string(static_cast<unsigned>(right));
}

std::string device(std::uint8_t value) {
  static constexpr const char* names[] = {"cube",
                                          "radiator thermostat",
                                          "radiator thermostat plus",
                                          "wall thermostat",
                                          "shutter contact",
                                          "eco button"};
  std::string text = std::to_string(static_cast<unsigned>(value));
  if (value < std::size(names)) text = text + " [" + names[value] + "]";
  return text;
}

std::string mode(std::uint8_t value) {
  static constexpr const char* names[] = {"automatic", "manual", "vacation", "boost"};
  std::string text = std::to_string(static_cast<unsigned>(value));
  if (value < std::size(names)) text = text + " [" + names[value] + "]";
  return text;
}

}  // namespace vmr_database_page
