// The control topic and payload reader on arbitrary input (the topic up to the first line
// feed, the payload after it): it never fails, a command it reads lies in the ranges the
// device requests accept, and a set-point command written back in the reader's own terms is
// read as the same command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_mqtt_server/state.hpp"

namespace {

using namespace vmr_mqtt_server::state;
using vmr_io::set_mode::temperature_mode;

std::span<const std::uint8_t> octets(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The payload that states the command's set point.
std::string payload_of(const command& order) {
  const std::string number = vmr_mqtt_server::elv::image(order.temperature);
  switch (order.disposition) {
    case temperature_mode::absolute:
      return number;
    case temperature_mode::increment:
      return "+" + number;
    case temperature_mode::decrement:
      return "-" + number;
    case temperature_mode::airing:
      return "airing";
    case temperature_mode::comfort:
      return "Comfort";
    case temperature_mode::eco:
      return "ECO";
  }
  return number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view topic = input.substr(0, split);
  const std::string_view payload =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const time_point now{std::chrono::seconds(1800000000)};
  const decision result = decide(topic, octets(payload), now);
  if (result.kind == topic_class::external) {
    FUZZ_CHECK(!result.order && result.lines.empty() && !result.ignored);
    return 0;
  }
  if (!result.order) return 0;
  const command& order = *result.order;
  if (order.kind == command_kind::reboot) {
    FUZZ_CHECK(result.ignored && order.serial_no.size() == 10 && payload.size() == 10);
    return 0;
  }
  FUZZ_CHECK(!result.ignored);
  FUZZ_CHECK(order.cube.value() != 0);
  if (order.kind != command_kind::mode) return 0;
  FUZZ_CHECK(order.until >= now);
  const int tenths = order.temperature.tenths();
  FUZZ_CHECK(order.temperature == vmr_mqtt_server::elv::no_temperature ||
             (tenths >= 0 && tenths <= 600));
  if (order.mode != vmr_mqtt_server::elv::operating_mode::manual) return 0;
  // Written back as a manual command of the same thermostat: the same command.
  std::string again = vmr_mqtt_server::elv::image(order.cube) + "/set/";
  if (order.device.value() != 0) again += "0" + vmr_mqtt_server::elv::image(order.device) + "/";
  again += "manual";
  const std::string text = payload_of(order);
  const decision read = decide(again, octets(text), now);
  FUZZ_CHECK(read.order.has_value());
  FUZZ_CHECK(*read.order == order);
  return 0;
}
