// Readings reaching the curves and the overview's value labels, and the scale of the
// temperature axes.
#include "gtk/missed.hpp"
#include "vmr_graphs.hpp"
#include "vmr_graphs/detail.hpp"

namespace vmr_graphs {

using gtk::oscilloscope::amplifier_type;

namespace {

void feed(const graph_maps& map, rf_address device, calendar_time stamp, double value) {
  if (const auto entry = map.find(device); entry != map.end()) {
    entry->second.oscilloscope->feed(entry->second.channel, stamp, value);
  }
}

// A reading for a page whose curves are not made yet waits for them.
void keep(const graphs_record& history, rf_address device, kept_readings::samples kept_readings::*curve,
          calendar_time stamp, double value) {
  const auto claim = history.waiting.find(device);
  if (claim == history.waiting.end()) return;
  kept_readings::samples& samples = claim->second->kept[device].*curve;
  samples.emplace_back(stamp, value);
  if (samples.size() > curve_samples) samples.pop_front();
}

// A label's new text, set only when it differs: a label given a text measures itself
// again, and with every room's labels fed at each poll that was a layout of text for every
// thermostat each second while the readings stayed the same.
void set_changed_text(GtkWidget* label, const std::string& text) {
  if (text != gtk_label_get_text(GTK_LABEL(label))) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

}  // namespace

void graphs_record::feed_temperature(rf_address device, centigrade temperature,
                                     calendar_time stamp) {
  try {
    const double degrees = temperature.tenths() * 0.1;
    feed(temperatures, device, stamp, degrees);
    keep(*this, device, &kept_readings::temperature, stamp, degrees);
    if (overview == nullptr) return;
    if (const auto entry = overview->temperatures.find(device);
        entry != overview->temperatures.end()) {
      entry->second.oscilloscope->feed(entry->second.channel, stamp, degrees);
      if (entry->second.is_temperature != nullptr) {
        set_changed_text(entry->second.is_temperature, elv::image(temperature) + "°C");
      }
    }
  } catch (...) {
    detail::log_operation_fault("Feed (Temperature)");
  }
}

void graphs_record::feed_valve(rf_address device, ratio position, calendar_time stamp) {
  try {
    const double percent = 100.0 * position.value();
    feed(valves, device, stamp, percent);
    keep(*this, device, &kept_readings::valve, stamp, percent);
    if (overview == nullptr) return;
    if (const auto entry = overview->valves.find(device); entry != overview->valves.end()) {
      room_data& room = *entry->second.room;
      room.average = room.average * averaging_factor + percent * (1.0 - averaging_factor);
      room.oscilloscope->feed(entry->second.channel, stamp, room.average);
    }
  } catch (...) {
    detail::log_operation_fault("Feed (Valve)");
  }
}

void graphs_record::feed_set_point(rf_address device, centigrade temperature, centigrade offset,
                                   calendar_time stamp) {
  try {
    const bool with_offset = vmr_io::graph_add_offset.load();
    const double shown = with_offset ? temperature.tenths() * 0.1 - offset.tenths() * 0.1
                                     : temperature.tenths() * 0.1;
    feed(schedules, device, stamp, shown);
    keep(*this, device, &kept_readings::set_point, stamp, shown);
    if (overview == nullptr) return;
    if (const auto entry = overview->schedules.find(device); entry != overview->schedules.end()) {
      entry->second.oscilloscope->feed(entry->second.channel, stamp, shown);
      if (entry->second.set_temperature != nullptr) {
        // Outside the temperature range the label keeps its text and the fault is logged.
        const centigrade value =
            with_offset ? centigrade::from_tenths(long(temperature.tenths()) - offset.tenths())
                        : temperature;
        set_changed_text(entry->second.set_temperature,
                         vmr_io::set_t + elv::image(value) + "°C");
      }
    }
  } catch (...) {
    detail::log_operation_fault("Feed (Temperature - Offset)");
  }
}

void graphs_record::set_auto_scale() {
  const auto automatic = [](const graph_maps& map) {
    for (const auto& [device, data] : map) {
      data.oscilloscope->set_values_scale(amplifier_type::left,
                                          data.oscilloscope->get_values_grid(amplifier_type::left));
      data.oscilloscope->set_auto_scaling(amplifier_type::left, true);
    }
  };
  automatic(temperatures);
  if (overview != nullptr) automatic(overview->temperatures);
}

void graphs_record::set_fixed_scale(centigrade low, centigrade high) {
  const double from = low.tenths() * 0.1;
  const double to = high.tenths() * 0.1;
  for (const auto& [device, data] : temperatures) detail::fix_scale(data.oscilloscope, from, to);
  if (overview == nullptr) return;
  for (const auto& [device, data] : overview->temperatures) {
    detail::fix_scale(data.oscilloscope, from, to);
  }
}

}  // namespace vmr_graphs
