// The control page: the user's control script, in Python 3 or Julia 1.6, its interpreter
// library, the invoke period and the start delay; a check button
// switches the script on and off. The choices live in the settings store; a script left
// switched on starts again at program start.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "vmr_control_page/python_worker.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_control_page {

// The Julia worker (julia_worker.hpp): starts it and returns whether it runs. A build without
// one sets these to null, and switching a Julia script on then fails with a message.
using julia_start_procedure = bool (*)(std::string_view library, std::string_view file,
                                       bool interactive, duration start_delay, duration each);
using julia_stop_procedure = void (*)();
extern julia_start_procedure julia_start;
extern julia_stop_procedure julia_stop;

class vmr_control_record : public vmr_rooms_list::control_interface {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return box; }

  [[nodiscard]] virtual bool is_enabled() const;
  // The entry read as a duration (seconds, single precision): a negative value becomes "0.0"
  // and 0, an unreadable one "1.0" and 1 s.
  [[nodiscard]] virtual duration get_delay();
  [[nodiscard]] virtual duration get_each();
  virtual void set_enabled();
  virtual void store();
  virtual void update_method();
  virtual bool start_python(bool interactive, duration start_delay, duration each);
  // `interactive` for a user's own stop: what keeps the script from stopping is also told.
  virtual void stop_python(bool interactive = false);
  virtual bool start_julia(bool interactive, duration start_delay, duration each);
  virtual void stop_julia();

  GtkWidget* box = nullptr;
  GtkWidget* grid = nullptr;
  GtkWidget* enable = nullptr;
  GtkWidget* method = nullptr;
  GtkWidget* file_name = nullptr;
  GtkWidget* library_name = nullptr;
  GtkWidget* library_label = nullptr;
  GtkWidget* sample_label = nullptr;
  GtkWidget* period = nullptr;
  GtkWidget* start_delay = nullptr;
  GtkWidget* browse_file = nullptr;
  GtkWidget* browse_library = nullptr;
  std::unique_ptr<python_control> python;
  bool julia_running = false;
};
using vmr_control = vmr_control_record*;

// Julia can be switched on once per process.
extern bool julia_loaded;

// A new page; it lives as long as its widget. GTK thread.
[[nodiscard]] vmr_control gtk_control_new();

// Reports a failed start: a message box when interactive, else an error trace line.
void tell(std::string_view error, bool interactive);
// " in VMR_Control_Page." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);
// The duration of a text of seconds, or nothing when it is no finite single-precision number
// or beyond the nanosecond range.
[[nodiscard]] std::optional<duration> to_duration(std::string_view text);

inline constexpr std::string_view python_sample =
    "# Sample controller Python script\r\n"
    "import elv_max_cube\r\n"
    "def controller (*args):\r\n"
    "   elv_max_cube.trace (\"Hello there!\")\r\n";
inline constexpr std::string_view julia_sample =
    "# Sample controller Julia script\r\n"
    "function controller()\r\n"
    "   ELV_MAX_Cube.trace(\"Hello there!\")\r\n"
    "end\r\n";

}  // namespace vmr_control_page
