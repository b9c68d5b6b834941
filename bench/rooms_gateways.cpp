// The rooms view taking one gateway's answer of 255 readings (radiator thermostats) while it
// shows one gateway and while it shows ten, each of 255 devices in 32 rooms: the time from
// the answer's first reading to its last row updated, as the worker's answers reach the view
// (data_list_started, one update_data per device, data_list_ended). Rounds alternate between
// the two views; prints the median of each, their ratio and the load average.
//
//   bench_rooms_gateways [rounds]    (9 rounds unless given)
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "vmr_rooms_list.hpp"

namespace {

namespace elv = vmr_rooms_list::elv;
using clock_type = std::chrono::steady_clock;
using elv::device_type;
using elv::rf_address;
using elv::room_id;

constexpr int devices_per_gateway = 255;
constexpr int rooms_per_gateway = 32;

std::uint32_t cube_address(int gateway) { return 0x0A0B00U + static_cast<std::uint32_t>(gateway); }
std::uint32_t device_address(int gateway, int device) {
  return 0x100000U * static_cast<std::uint32_t>(gateway + 1) + static_cast<std::uint32_t>(device);
}

sockets::server::socket_address source(int gateway) {
  sockets::server::socket_address result;
  result.address.octets = {127, 0, 0, static_cast<std::uint8_t>(2 + gateway)};
  result.port = 62910;
  return result;
}

// A view showing `gateways` gateways.
vmr_rooms_list::rooms_list make_view(GtkNotebook* pages, int gateways) {
  vmr_rooms_list::rooms_list view =
      vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr, pages);
  g_object_ref_sink(view->get_widget());
  for (int gateway = 0; gateway < gateways; ++gateway) {
    vmr_io::rooms_maps rooms;
    for (int room = 1; room <= rooms_per_gateway; ++room) {
      rooms.emplace(room_id(static_cast<unsigned>(room)), "Room " + std::to_string(room));
    }
    vmr_io::devices_maps devices;
    for (int device = 1; device <= devices_per_gateway; ++device) {
      const std::string name = "Thermostat " + std::to_string(device);
      elv::device_parameters item(device_type::radiator_thermostat, name.size());
      item.address = rf_address(device_address(gateway, device));
      item.room = room_id(static_cast<unsigned>(1 + device % rooms_per_gateway));
      item.serial_no = elv::to_serial("KEQ" + std::to_string(1000000 + gateway * 1000 + device));
      item.name = name;
      devices.emplace(item.address, item);
    }
    char serial[16];
    std::snprintf(serial, sizeof serial, "KEQ%07d", 523864 + gateway);
    (void)view->update_devices(nullptr, rf_address(cube_address(gateway)), serial, source(gateway),
                               devices, rooms, 0);
  }
  return view;
}

// Milliseconds for one answer of the last gateway's devices.
double answer_ms(vmr_rooms_list::rooms_list view, int gateway, int round) {
  std::vector<elv::device_data> readings;
  for (int device = 1; device <= devices_per_gateway; ++device) {
    elv::device_data data(device_type::radiator_thermostat);
    data.address = rf_address(device_address(gateway, device));
    data.thermostat().set_temperature = elv::centigrade(18.0 + (round + device) % 8);
    data.thermostat().temperature = elv::centigrade(20.5);
    data.radiator().valve_position = elv::ratio::from_count(static_cast<unsigned>((round * 7 + device) % 1000));
    readings.push_back(std::move(data));
  }
  const auto begin = clock_type::now();
  view->data_list_started();
  for (const auto& data : readings) view->update_data(rf_address(cube_address(gateway)), data, elv::centigrade(0.0));
  view->data_list_ended();
  return std::chrono::duration<double, std::milli>(clock_type::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 9;
  GtkWidget* pages = gtk_notebook_new();
  g_object_ref_sink(pages);
  vmr_rooms_list::rooms_list one = make_view(GTK_NOTEBOOK(pages), 1);
  vmr_rooms_list::rooms_list ten = make_view(GTK_NOTEBOOK(pages), 10);
  std::vector<double> times[2];
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      const bool ten_first = round % 2 == 1;
      const bool is_ten = (side == 0) == ten_first;
      const double ms = is_ten ? answer_ms(ten, 9, round) : answer_ms(one, 0, round);
      times[is_ten ? 1 : 0].push_back(ms);
      std::printf("round %d %-12s %8.3f ms\n", round + 1, is_ten ? "ten gateways" : "one gateway", ms);
    }
  }
  const double a = bench_rounds::median(times[0]);
  const double b = bench_rounds::median(times[1]);
  std::printf("median answer of %d readings: one gateway %.3f ms, ten gateways %.3f ms, ratio %.2f\n",
              devices_per_gateway, a, b, a > 0 ? b / a : 0.0);
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  return 0;
}
