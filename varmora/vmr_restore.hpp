// Restoring saved thermostat configurations into the thermostats of one gateway.
//
// The run takes the pending rows of the restore list one after the other, in the rooms view's
// order, and sends for each row the ticked parts (schedule, parameters, valve settings) as one
// storing request each; the next request is queued only when the previous one has ended. The
// engine talks to the page through `restore_view`, so that the run's rules do not depend on
// the widgets that show it. Everything runs on the GTK thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vmr_io.hpp"

namespace vmr_restore {

// Row states held in the list's state icon column.
inline constexpr std::string_view pending_icon = "system-run";
inline constexpr std::string_view restored_icon = "gtk-apply";
inline constexpr std::string_view failed_icon = "dialog-error";

// An S answer whose duty cycle is above this many 1/1024 shows the warning sign.
inline constexpr unsigned duty_warning_count = 920;

// The restore page as the run sees it. Rows are numbered 0 .. row_count() - 1 in the rooms
// view's order (depth first); the numbering may change between calls when the rooms view does.
class restore_view {
public:
  virtual ~restore_view() = default;
  [[nodiscard]] virtual std::size_t row_count() = 0;
  [[nodiscard]] virtual std::string state(std::size_t row) = 0;
  virtual void set_state(std::size_t row, std::string_view icon) = 0;
  // The saved thermostat's RF address image (6 hexadecimal digits) or "-".
  [[nodiscard]] virtual std::string source(std::size_t row) = 0;
  virtual void set_source(std::size_t row, std::string_view text) = 0;
  virtual void set_saved_name(std::size_t row, std::string_view text) = 0;
  // The 1-based index of the saved record chosen for the row, 0 when the page does not know
  // it (the run then takes the record whose address the source column shows).
  [[nodiscard]] virtual std::size_t record_index(std::size_t) { return 0; }
  // The RF address of the row's thermostat.
  [[nodiscard]] virtual vmr_io::rf_address address(std::size_t row) = 0;
  // The row of thermostat `device`, if the rooms view still lists it.
  [[nodiscard]] virtual std::optional<std::size_t> find(vmr_io::rf_address device) = 0;

  [[nodiscard]] virtual bool schedule_ticked() = 0;
  [[nodiscard]] virtual bool parameters_ticked() = 0;
  [[nodiscard]] virtual bool valve_ticked() = 0;

  virtual void set_action(std::string_view text) = 0;
  virtual void show_warning(bool shown) = 0;
  virtual void show_error(bool shown) = 0;
  virtual void show_start(bool shown) = 0;
  virtual void show_retry(bool shown) = 0;
  // Start and Retry are not sensitive while a request of the page is outstanding.
  virtual void set_buttons_sensitive(bool sensitive) = 0;

  // Records a gateway status answer in the database log (may raise a status error while the
  // gateway's facts are not received yet).
  virtual void log_status(vmr_io::rf_address cube, bool error, vmr_io::ratio duty, int slots) = 0;
  // The object whose "destroy" detaches the page from its requests.
  [[nodiscard]] virtual GObject* object() = 0;
};

// How a storing step is queued, and whether a gateway is connected; the defaults are the
// device I/O layer's own (storing_parameters::store_configuration, get_cube).
struct restore_io {
  std::function<void(vmr_io::rf_address box, vmr_io::rf_address device,
                     const vmr_io::elv::device_parameters& parameters, vmr_io::store_mode action,
                     vmr_io::settings_handler_ptr handler)>
      store;
  std::function<bool(vmr_io::rf_address box)> connected;
  static restore_io device_io();
};

// The text of a storing step, as the time-out message names it.
[[nodiscard]] std::string_view step_text(vmr_io::store_mode step);

class restore_engine : public vmr_io::settings_handler_interface {
public:
  // `thermostats` are the saved records, numbered from 1 in the set's order.
  restore_engine(restore_view& view, vmr_io::rf_address cube,
                 const vmr_io::device_parameters_data_sets& thermostats,
                 restore_io io = restore_io::device_io());

  // The Start and Retry buttons.
  void on_restore() noexcept;
  void on_retry() noexcept;
  // Starts the next pending row or reports the end.
  void do_restore() noexcept;

  // A cancel without its cause: the request ran out of time.
  void canceled() override;
  void canceled_by(vmr_io::cancel_cause cause, std::string_view reason) override;
  void finished() override;
  [[nodiscard]] GObject* get_object() override;
  int on_a_response(vmr_io::rf_address address, const vmr_io::devices_maps& devices,
                    const vmr_io::rooms_maps& list, int expected) override;
  int on_s_response(vmr_io::cube_client& cube, bool error, vmr_io::ratio duty, int slots,
                    int expected) override;
  // The answer handling of on_s_response, for a gateway named by its address.
  int on_status(bool error, vmr_io::ratio duty, int slots, int expected) noexcept;

  [[nodiscard]] bool outstanding() const { return outstanding_; }
  [[nodiscard]] vmr_io::store_mode status() const { return status_; }
  [[nodiscard]] std::optional<std::size_t> current() const { return current_; }

private:
  void start_row();
  // The end of a run: "Finished: <restored> of <to restore> thermostats restored".
  [[nodiscard]] std::string summary();
  void advance();
  void device_lost();
  void recover() noexcept;
  void set_outstanding(bool value);

  restore_view& view_;
  vmr_io::rf_address cube_;
  std::vector<vmr_io::device_parameters_data_handles> parameters_;
  restore_io io_;
  std::optional<std::size_t> current_;
  vmr_io::rf_address from_{};
  vmr_io::rf_address to_{};
  std::size_t source_ = 0;
  vmr_io::store_mode status_ = vmr_io::store_mode::store_start;
  bool repeat_ = false;
  bool rejected_ = false;
  bool outstanding_ = false;
};

}  // namespace vmr_restore

namespace vmr_rooms_list {
class rooms_list_record;
}

namespace vmr_restore {

// The source text of a row that receives nothing.
inline constexpr std::string_view ignore = "-";

// Builds the topology restore page for `cube` inside the nested notebook `immediate`; null
// until the topology restore subsystem registers its builder.
using topology_page_builder = GtkWidget* (*)(GtkNotebook* pages, GtkNotebook* immediate,
                                            vmr_rooms_list::rooms_list_record& rooms,
                                            vmr_io::rf_address cube,
                                            const vmr_io::topology_handles& topology);
extern topology_page_builder topology_page;

// Records a gateway status answer in the database log; null until the database logger
// registers it.
using status_recorder = void (*)(vmr_io::rf_address cube, bool error, vmr_io::ratio duty,
                                 int slots);
extern status_recorder record_status;

// Opens the restore pages of `cube` as a new page of `pages`: the topology page (or the
// no-topology label when `topology` is invalid or no builder is registered) and the
// configuration page. Returns the configuration page's box, or null after a logged fault.
GtkWidget* restore(GtkNotebook* pages, vmr_rooms_list::rooms_list_record& rooms,
                   vmr_io::rf_address cube, const vmr_io::device_parameters_data_sets& thermostats,
                   const vmr_io::topology_handles& topology) noexcept;
// The rooms view, which lies below this unit, opens the pages through its restore_open:
// `restore`, registered as the program is loaded.

// The configuration page's parts, for the page's own tests.
struct page_parts {
  GtkWidget* cancel;
  GtkWidget* retry;
  GtkWidget* start;
  GtkWidget* warning;
  GtkWidget* error;
  GtkWidget* schedule;
  GtkWidget* parameters;
  GtkWidget* valve;
  GtkWidget* action;
  GtkTreeModel* list;
  GtkListStore* sources;
};
// The parts of the configuration page `box` (as returned by restore); null pointers when
// `box` is no such page.
[[nodiscard]] page_parts parts(GtkWidget* box);
// The "Get from" choice: row `path` of the list takes source row `source` (0: "-").
void choose(GtkWidget* box, const char* path, int source);

}  // namespace vmr_restore
