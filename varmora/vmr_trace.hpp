// The program's trace: the trace page, the trace file, the record of every raised
// exception, the time and duration texts, and the message boxes any thread may request.
//
// Threads: the trace page, the message box service and opening or closing the trace file
// belong to the GTK thread. Writing to the trace file, the exception records, say() and
// the time texts are for any thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "glib/object.hpp"

namespace vmr_trace {

// The kind of a trace line: its icon on the page and its sign in the file.
enum class trace_type : std::uint8_t {
  message_text,
  received_text,
  sent_text,
  error_text,
  mode_text
};

// The application's own log domain.
inline constexpr const char* log_domain = "HVX";

// The main window, set once by the main procedure; the parent of every message box.
extern GtkWidget* window;

// True once the main window is being destroyed, for good. Set with set_exiting().
extern std::atomic<bool> exiting;
void set_exiting();

// True exactly while the trace file is open.
extern std::atomic<bool> trace_open;

// True while an exception record is being written: a failure inside the recording is
// not recorded again.
extern std::atomic<bool> in_action;

// =======================================================================================
// Time and duration texts (any thread)

// "2024-03-05 07:08:09.25" with the fraction; "2024-03-05 07:00" or "... 07:30" without
// (the minute rounded down to a half hour). Local time.
[[nodiscard]] std::string image(std::chrono::system_clock::time_point date, bool fraction);
// "45s", "2min", "2h", "3 days", "2 weeks", "2 months", "2 years".
[[nodiscard]] std::string image(std::chrono::duration<double> interval);
// Every octet 32..126 as its character, any other as '.'.
[[nodiscard]] std::string to_string(std::span<const std::uint8_t> data);

// =======================================================================================
// Exceptions

// The exception's kind and message: "data_error: No such room".
[[nodiscard]] std::string exception_information(const std::exception_ptr& error);
// The call stack recorded when the exception was raised, when it was raised on the
// thread that asks (and not too many raises ago); else the empty text.
[[nodiscard]] std::string exception_call_stack(const std::exception_ptr& error);

// "<message>: <the exception's information>", then the lines of the call stack recorded
// at its raise, each ended by `line_end` but the last: the line a user reads says what
// failed and why, and the frames' addresses stand below it.
[[nodiscard]] std::string error_text(std::string_view message, const std::exception_ptr& error,
                                     char line_end);

// With true, every exception raised from now on, in any thread, is recorded in the trace
// file while one is open; with false no more are.
void trace_exceptions(bool enable);
// The recording itself: the thrown object and its type, in the raising thread.
void trace_exception_action(void* object, const std::type_info* type) noexcept;
// The symbolic call chain of the calling thread, at most 1000 frames, one per line.
[[nodiscard]] std::string stack_traceback();
// Writes `message` and the call stack to standard output while a trace file is open.
void trace_location(std::string_view message);

// =======================================================================================
// Masked texts (any thread)

// What stands in every trace and message box for a masked text.
inline constexpr std::string_view mask_text = "*****";
// The texts of `owner` (a database's user name and password) that no trace line, trace
// file record or message box shows from now on; they replace what `owner` gave before, and
// empty texts are left out.
void set_masked(std::string_view owner, std::initializer_list<std::string_view> texts);
// `text` with every occurrence of each non-empty secret, in the given order, masked.
[[nodiscard]] std::string mask(std::string text, std::span<const std::string_view> secrets);
// `text` with every text that an owner gave masked, the longest first.
[[nodiscard]] std::string masked(std::string text);

// =======================================================================================
// Trace file (writers: any thread)

class trace_box_record;
using trace_box = trace_box_record*;

// Opens `file` in the mode of the setting "trace-append". With a page, a failure is shown
// in a message box and the page's check box is cleared; without, it is silent.
// GTK thread.
void open_trace(std::string_view file, trace_box box = nullptr);
// Closes the trace file; errors::use_error with the system's text when closing fails
// (the file then counts as still open). GTK thread.
void close_trace();
// One trace line: the sign of `mode` after `prefix`, then `message` without its trailing
// blanks. Nothing when no file is open.
void trace_to_file(std::string_view message, trace_type mode, std::string_view prefix = {});
// One error record: "*** " and error_text() with line feeds.
void trace_to_file(std::string_view message, const std::exception_ptr& error);

// =======================================================================================
// Message boxes

struct say_data {
  std::string text;
  std::string title;
  std::string mode;  // a stock icon: "gtk-dialog-error", "gtk-dialog-info", ...
  bool modal = false;
};

// Shows a message box over the main window, later, on the GTK thread; any thread. After
// the main window is gone it does nothing; a full router queue is the router's busy_error.
void say(std::string_view text, std::string_view title = "Error",
         std::string_view mode = "gtk-dialog-error", bool modal = false);
// Builds and shows the box; GTK thread.
void service(say_data& message);
// Names a message box for a screen reader by its title, with its text as the description,
// and gives `text_widget` (where the text shows, if any) the text as its name: a message
// dialog would be announced by its kind ("Question"), a text view by nothing. GTK thread.
void name_box(GtkWidget* dialog, GtkWidget* text_widget, std::string_view title,
              std::string_view text);
// The response handler of every message box: destroys it.
void do_destroy(GtkDialog* dialog, gint response, gpointer = nullptr);
// " in VMR_Trace." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);
// A critical record in the "HVX" domain: "Fault: ", the information of the exception being
// handled, and `location` (a unit's " in Unit.Operation"). Call inside a catch block.
void log_fault_at(std::string_view location) noexcept;
// log_fault_at(where(name)).
void log_fault(std::string_view name) noexcept;

// =======================================================================================
// Trace page (GTK thread)

// The notebook page of trace lines, with its controls. The GTK vertical box owns this
// record: it goes when the box is finalized.
class trace_box_record : public glib::object::record {
public:
  // Adds the message, split at control characters, one line per non-empty piece; copies
  // it into the trace file first when one is open.
  virtual void trace(std::string_view message, trace_type mode = trace_type::message_text,
                     std::string_view prefix = {});
  // Adds error_text() as error lines.
  virtual void trace(std::string_view message, const std::exception_ptr& error);
  // The icon of a line kind (the caller owns the reference), or null.
  [[nodiscard]] virtual glib::object::ref_ptr<GdkPixbuf> to_pixbuf(trace_type mode);

  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  GtkWidget* buttons = nullptr;
  GtkWidget* clear = nullptr;
  GtkWidget* hold = nullptr;
  GtkWidget* continue_ = nullptr;
  GtkWidget* enable_file = nullptr;
  GtkWidget* append_file = nullptr;
  GtkWidget* browse = nullptr;
  GtkWidget* file_name = nullptr;
  bool frozen = false;
  GtkWidget* view = nullptr;
  GtkTextBuffer* buffer = nullptr;   // the page's text, in the view while the page is shown
  GtkTextBuffer* unshown = nullptr;  // empty: in the view while the page is not shown
  // Whether the view keeps to the end of the text: it was at its end when the user last
  // scrolled, or when the page went behind. Kept from the scroll position rather than read from
  // where the view lays out its lines, which it learns a few lines at a time.
  bool follow_end = true;
  bool restoring = false;  // shown again, until the view is back at its end or first line
  bool pinning = false;    // while the page itself moves the view to the end
  double seen_upper = 0.0;  // the view's height, and the height in sight, last seen
  double seen_page = 0.0;
  GtkClipboard* kept_primary = nullptr;  // the primary selection the text keeps while behind

private:
  friend trace_box gtk_trace_box_new();
  void initialize();
};

// A new trace page; the caller adds it to a container, which then owns it.
[[nodiscard]] trace_box gtk_trace_box_new();

// The greatest number of characters the page keeps.
inline constexpr int max_trace_characters = 65535;

// Drops the two oldest lines as long as the page holds more than the limit.
void trim(trace_box box);
void clear_trace(GtkWidget* button, trace_box box);
void hold_trace(GtkWidget* button, trace_box box);
void continue_trace(GtkWidget* button, trace_box box);
// The "Trace to file" check box handler.
void on_trace_to_file(GtkWidget* button, trace_box box);

}  // namespace vmr_trace
