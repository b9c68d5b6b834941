// The Julia module's callbacks against a simulated cube through the real worker, with the
// program's broker. They run on a thread of their own against the in-memory stand-in runtime
// of the binding's tests (not Julia), which boxes, unboxes and builds the results; a failure
// leaves a callback through a stand-in raise that long-jumps, as the runtime's does. The
// callbacks that need the module's enumeration converters (evaluated only by a real Julia)
// are checked here by their codes.
#include <csetjmp>
#include <cstdio>
#include <thread>

#include "julia_test_support.hpp"
#include "script_fixture.hpp"
#include "vmr_script_services/julia_callbacks.hpp"

namespace {

using namespace script_test;
namespace services = vmr_script_services::julia;
using addresses = julia::generic_1d_array<std::uint32_t, &julia::uint32_type>;
using selectors = julia::generic_1d_array<std::int8_t, &julia::int8_type>;

// These numbers must agree with what the simulated cube reports, since the expected lists spell
// the same addresses as six hexadecimal digits: 0x0A0B0C comes back as 0A0B0C.
constexpr std::uint32_t C = 0x0A0B0C, RT = 0x0A0001, WT = 0x0A0002, RTP = 0x0A0003,
                        SC = 0x0A0004;

// Shared by stand_in_raise, which fills the text and jumps, and result_of, which sets the landing
// point. There is one of each, so calls through result_of must neither nest nor run on two threads
// at once.
std::jmp_buf landing;
std::string raised;

// Called through a plain function pointer in place of the runtime's raise, hence the C linkage. It
// does not return to the callback: the text is copied first, because nothing after the jump runs
// here. A jump is valid only while the result_of call that set the landing point is still active.
extern "C" void stand_in_raise(const char* text) {
  raised = text;
  std::longjmp(landing, 1);
}

// What the callback gave, or "raised: " and the text it raised.
std::string result_of(const std::function<std::string()>& call) {
  raised.clear();
  std::string result;
  // Both outcomes reach the restoring line below, as a jump lands back in this function and falls
  // out of the else branch. The pointer is saved before setjmp and not changed afterwards, so its
  // value is still defined after a jump.
  void* const saved = julia::links.error;
  julia::links.error = reinterpret_cast<void*>(&stand_in_raise);
  // The first return is 0 and runs the call. A raise comes back here a second time with 1, before
  // anything was assigned to the result, and takes the else branch.
  if (setjmp(landing) == 0) {
    result = call();
  } else {
    result = "raised: " + raised;
  }
  julia::links.error = saved;
  return result;
}

// Six significant digits without trailing zeros hide the error of a Float32: 0.3F widens to about
// 0.300000012 and still prints as 0.3, and 0.0F prints as 0.
std::string image(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}
// The code is promoted to int on the way, so 1 gives the digit "1" and not the character with that
// code.
std::string image(std::uint8_t code) { return std::to_string(code); }
std::string list(julia::value_t vector) {
  std::string result = "[";
  for (const std::uint32_t each : addresses::value(vector)) {
    // The bracket alone makes the size 1, so the separator is left out before the first address
    // only. An empty vector gives "[]".
    if (result.size() > 1) result += ", ";
    char text[16];
    std::snprintf(text, sizeof text, "%06X", each);
    result += text;
  }
  return result + "]";
}
// The names and Float32 values of a named tuple.
std::string floats(julia::value_t value) {
  const julia::tuple fields = julia::value<julia::tuple>(value);
  std::string result = "(";
  // Fields are counted from 1 up to and including the length, as Julia counts. They are printed in
  // the tuple's own order, so a comparison checks the order of the names as well as the values.
  for (std::size_t index = 1; index <= julia::length(fields); ++index) {
    if (index > 1) result += ", ";
    result += julia::get_name(fields, index) + " = " +
              image(julia::value<float>(julia::get_value(fields, index)));
  }
  return result + ")";
}
// The element type matters as much as the codes: the callback accepts this Int8 vector and raises
// a type error for an Int32 one holding the same numbers.
julia::value_t selector(std::initializer_list<std::int8_t> codes) {
  return selectors::to_julia(std::vector<std::int8_t>(codes));
}

class JuliaServices : public script_fixture {
protected:
  // The stand-in runtime needs no installed interpreter.
  void SetUp() override { broker_fixture::SetUp(); }

  // The name only labels a failed comparison. The expected text is either what the call returns or
  // "raised: " followed by the message, so one table holds successes and failures alike.
  struct service_case {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  };
  // Cases run strictly in the order listed, and a mismatch does not stop the later ones, some of
  // which rely on what earlier ones published. Being static, it can be called from test lambdas
  // that capture nothing.
  static void check_cases(std::initializer_list<service_case> cases) {
    for (const service_case& item : cases) {
      EXPECT_EQ(result_of(item.call), item.expected) << item.name;
    }
  }
  void with_julia(const std::function<void()>& work) {
    off_gtk_thread([&] {
      julia_test::start();
      work();
    });
  }
};

TEST_F(JuliaServices, GatewaysDevicesAndReadings) {
  connect("127.0.92.1");
  with_julia([] {
    using namespace services;
    // Two arguments act as wildcards: cube 0 stands for every cube and an empty selector for every
    // kind of device. An address that matches no cube gives an empty list, code 2 for the
    // connection and zeros for the valve statistics, whereas duty and disconnect raise for the
    // same address 1.
    check_cases({
        {"get_cubes_list", [] { return list(vmr_julia_get_cubes_list()); }, "[0A0B0C]"},
        {"every kind", [] { return list(vmr_julia_get_devices_list(C, selector({}))); },
         "[0A0001, 0A0002, 0A0003, 0A0004, 0A0005]"},
        {"every cube", [] { return list(vmr_julia_get_devices_list(0, selector({}))); },
         "[0A0001, 0A0002, 0A0003, 0A0004, 0A0005]"},
        {"wall and radiator", [] { return list(vmr_julia_get_devices_list(C, selector({4, 2}))); },
         "[0A0001, 0A0002]"},
        {"unknown selects all",
         [] { return list(vmr_julia_get_devices_list(C, selector({5, 0}))); },
         "[0A0001, 0A0002, 0A0003, 0A0004, 0A0005]"},
        {"unknown cube", [] { return list(vmr_julia_get_devices_list(1, selector({}))); }, "[]"},
        {"Int32 selector",
         [] {
           // The code 4 is accepted in an Int8 selector, so what is refused here is the element
           // type and not the value.
           const std::int32_t codes[] = {4};
           return list(vmr_julia_get_devices_list(
               C, julia::generic_1d_array<std::int32_t, &julia::int32_type>::to_julia(codes)));
         },
         "raised: Type error"},
        {"connected", [] { return image(vmr_julia_get_connection(C)); }, "0"},
        {"undefined", [] { return image(vmr_julia_get_connection(1)); }, "2"},
        {"reconnect", [] { vmr_julia_reconnect(C); return std::string("nothing"); }, "nothing"},
        {"disconnect unknown", [] { vmr_julia_disconnect(1); return std::string("nothing"); },
         "raised: No cube exists"},
        {"duty", [] { return image(vmr_julia_get_duty(C)); }, "0"},
        {"duty unknown", [] { return image(vmr_julia_get_duty(1)); }, "raised: No cube exists"},
        {"reboot", [] { vmr_julia_reboot("KEQ052386"); return std::string("nothing"); },
         "raised: Invalid serial number"},
        {"battery low", [] { return image(vmr_julia_get_battery(C, RT)); }, "0"},
        {"battery high", [] { return image(vmr_julia_get_battery(C, WT)); }, "1"},
        {"battery of none", [] { return image(vmr_julia_get_battery(C, 0x0B0B0B)); },
         "raised: No device exists"},
        {"link error", [] { return image(vmr_julia_get_link(C, WT)); }, "1"},
        {"link ok", [] { return image(vmr_julia_get_link(C, RT)); }, "0"},
        {"manual", [] { return image(vmr_julia_get_mode(C, RTP)); }, "1"},
        {"set temperature", [] { return image(vmr_julia_get_set_temperature(C, WT)); }, "21.5"},
        {"set temperature of a contact",
         [] { return image(vmr_julia_get_set_temperature(C, SC)); },
         "raised: The device is not a thermostat"},
        {"temperature", [] { return image(vmr_julia_get_temperature(C, WT)); }, "0.3"},
        {"temperature of a contact", [] { return image(vmr_julia_get_temperature(C, SC)); },
         "raised: Not a thermostat"},
        {"valve", [] { return image(vmr_julia_get_valve(C, RT)); }, "1"},
        {"valve of a wall thermostat", [] { return image(vmr_julia_get_valve(C, WT)); },
         "raised: Not a radiator thermostat"},
        {"summer time",
         [] { return std::string(julia::value<bool>(vmr_julia_get_summer_time(C, RT)) ? "true" : "false"); },
         "true"},
        {"valve statistics of none", [] { return floats(vmr_julia_get_valve_statistics(1)); },
         "(average = 0, minimum = 0, maximum = 0)"},
    });
  });
}

TEST_F(JuliaServices, TraceAndMqtt) {
  connect("127.0.92.2");
  with_julia([] {
    using namespace services;
    const auto done = [] { return std::string("nothing"); };
    // The order matters, as the cases share the topic julia/a. "one" is stored and read back, then
    // the retained publication replaces it with a text whose last letter takes two UTF-8 bytes,
    // which must come back unchanged. The transient message on julia/t is not stored, so reading
    // it raises. The last two are refused for their topic and policy code.
    check_cases({
        {"trace", [&] { vmr_julia_trace("from a Julia script"); return done(); }, "nothing"},
        {"publish", [&] { vmr_julia_publish_mqtt("julia/a", "one", 2); return done(); }, "nothing"},
        {"get", [] { return julia::value<std::string>(vmr_julia_get_mqtt_message("julia/a")); },
         "one"},
        {"initial", [&] { vmr_julia_publish_mqtt("julia/a", "two", 3); return done(); }, "nothing"},
        {"retained", [&] { vmr_julia_publish_mqtt("julia/a", "th\xC3\xA9", 1); return done(); },
         "nothing"},
        {"get again",
         [] { return julia::value<std::string>(vmr_julia_get_mqtt_message("julia/a")); },
         "th\xC3\xA9"},
        {"transient", [&] { vmr_julia_publish_mqtt("julia/t", "1", 0); return done(); }, "nothing"},
        {"get transient",
         [] { return julia::value<std::string>(vmr_julia_get_mqtt_message("julia/t")); },
         "raised: Invalid topic: There is no retained message with this topic"},
        {"wildcard", [&] { vmr_julia_publish_mqtt("julia/#", "x", 2); return done(); },
         "raised: Published topic contains wildcards"},
        {"policy", [&] { vmr_julia_publish_mqtt("julia/a", "x", 5); return done(); },
         "raised: Invalid policy value"},
    });
  });
  // The trace is waited for on the test's own thread, after the calls have ended, instead of being
  // expected the moment the callback returns.
  EXPECT_TRUE(pump_until([&] { return trace_.has("from a Julia script"); }));
}

TEST_F(JuliaServices, SetModeChangesTheThermostat) {
  connect("127.0.92.3");
  // A short poll lets the changed thermostat state show up well within the waiting loop's limit
  // below.
  vmr_io::set_poll_time(std::chrono::seconds(1));
  with_julia([] {
    using namespace services;
    // Julia's default `until`, 1 January 2020 at midnight local time: not given.
    const julia::value_t until = julia::to_julia(std::chrono::time_point_cast<std::chrono::microseconds>(
        vmr_script_services::julia_no_until()));
    // The inner lambda copies its captures because it runs later, from check_cases, when the
    // parameters of this one no longer exist.
    const auto set = [&](std::uint8_t mode, float temperature, std::uint8_t disposition) {
      return [=] {
        vmr_julia_set_mode(mode, C, RT, temperature, disposition, until);
        return std::string("nothing");
      };
    };
    // A temperature of 0 counts as not given, which is a different error from 135.5, given but out
    // of range. Only the last case gets past the checks, so the state read below can come only
    // from it.
    check_cases({
        {"vacation without until", set(3, 16.0F, 0),
         "raised: Until argument must be specified for vacation mode"},
        {"manual without temperature", set(1, 0.0F, 0), "raised: No temperature specified"},
        {"out of range", set(1, 135.5F, 0), "raised: Temperature is out of range"},
        {"manual", set(1, 23.5F, 0), "nothing"},
    });
    // The request runs on the worker; the thermostat's new state is read back.
    std::string state;
    // Up to 300 tries 100 ms apart give the change about 30 seconds. Mode and set point must both
    // match in the same try; if they never do, the last state read appears in the failure message.
    for (int attempt = 0; attempt < 300; ++attempt) {
      state = image(vmr_julia_get_mode(C, RT)) + " " + image(vmr_julia_get_set_temperature(C, RT));
      if (state == "1 23.5") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(state, "1 23.5");
  });
}

}  // namespace
