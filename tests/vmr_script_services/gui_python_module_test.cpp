// Python snippets call the module's services against a simulated cube through the real
// worker and the program's broker; results and exception texts as the script sees them.
#include "script_fixture.hpp"

namespace {

using namespace script_test;

// Adds nothing to the script fixture, whose own SetUp therefore runs here; it only gives these
// tests a suite name of their own.
class PythonModule : public script_fixture {};

// Each case's expression and the script's view of its outcome.
void check_cases(std::initializer_list<script_case> cases) {
  // The expression serves as its own label on a failure. An outcome is the printed form of the
  // value or the exception's type and text, so strings keep their quotes: 'connected' is expected
  // with them. Cases are evaluated in order, and later ones may depend on what earlier ones did.
  for (const script_case& item : cases) {
    EXPECT_EQ(script_fixture::outcome(item.expression), item.expected) << item.expression;
  }
}

TEST_F(PythonModule, GatewayServices) {
  connect("127.0.91.1");
  with_python([] {
    // Addresses reach the script as plain integers, so the lists are in decimal: 658188 is
    // 0x0A0B0C and 655361 is 0x0A0001. Type names match whatever their case and the number of
    // spaces between words. Leaving the selector out gives every device, but an empty list gives
    // none, unlike the Julia callback. In the error text the quotes inside the unknown name are
    // doubled. The two spaces in "expected  0" belong to the message, as texts are compared
    // exactly.
    check_cases({
        {"m.get_cubes_list()", "[658188]"},
        {"m.get_cubes_list(1)", "TypeError: Wrong number of arguments 1, expected  0"},
        {"m.get_devices_list()", "[655361, 655362, 655363, 655364, 655365]"},
        {"m.get_devices_list(0)", "[655361, 655362, 655363, 655364, 655365]"},
        {"m.get_devices_list(C, ['wall thermostat', 'thermostat'])", "[655361, 655362]"},
        {"m.get_devices_list(C, ['Radiator   THERMOSTAT plus', 'eco button'])", "[655363, 655365]"},
        {"m.get_devices_list(C, [])", "[]"},
        {"m.get_devices_list(0x123456)", "[]"},
        {"m.get_devices_list(C, ['cube', 'lamp \"x\"'])",
         "TypeError: Unknown device type \"lamp \"\"x\"\"\""},
        {"m.get_devices_list(1, 2, 3)", "TypeError: Wrong number of arguments 3, expected 0 to 2"},
        {"m.get_connection(C)", "'connected'"},
        {"m.get_connection(1)", "'unknown'"},
        {"m.reconnect(C)", "None"},
        {"m.disconnect(1)", "TypeError: No cube exists"},
        {"m.reconnect(1)", "TypeError: No cube exists"},
        {"m.get_duty(1)", "TypeError: Wrong cube address"},
        {"m.get_duty(C)", "0.0"},
        {"m.get_duty('C')", "TypeError: Wrong RF_Address"},
        {"m.reboot('KEQ052386')", "TypeError: Invalid serial number"},
        {"m.reboot('KEQ05238640')", "TypeError: Invalid serial number"},
        {"m.reboot(5)", "TypeError: Wrong string argument"},
    });
  });
}

TEST_F(PythonModule, DeviceReadings) {
  connect("127.0.91.2");
  with_python([] {
    // The last cases probe the limits of an address. 16777215 is 0xFFFFFF, the largest accepted,
    // and fails only because no such device is found; 16777216, one more, is refused as an
    // argument, as are a negative number and a string. An unknown cube is reported as a missing
    // device here, so get_battery gives the same text for a wrong first or second argument.
    check_cases({
        {"m.get_battery(C, RT)", "'low'"},
        {"m.get_battery(C, WT)", "'high'"},
        {"m.get_battery(C, 0x0B0B0B)", "TypeError: No device exists"},
        {"m.get_battery(1, RT)", "TypeError: No device exists"},
        {"m.get_link(C, WT)", "'error'"},
        {"m.get_link(C, RT)", "'ok'"},
        {"m.get_mode(C, RTP)", "'manual'"},
        {"m.get_mode(C, 0x0B0B0B)", "TypeError: No device exists"},
        {"m.get_set_temperature(C, WT)", "21.5"},
        {"m.get_set_temperature(C, SC)", "TypeError: The device is not a thermostat"},
        {"m.get_temperature(C, WT)", "0.3"},
        {"m.get_temperature(C, RT)", "19.5"},
        {"m.get_temperature(C, SC)", "TypeError: Not a thermostat"},
        {"m.get_valve(C, RT)", "1.0"},
        {"m.get_valve(C, WT)", "TypeError: Not a radiator thermostat"},
        {"m.get_summer_time(C, RT)", "True"},
        {"m.get_summer_time(C, WT)", "False"},
        {"m.get_temperature(C)", "TypeError: Wrong number of arguments 1, expected  2"},
        {"m.get_temperature(C, RT, 3)", "TypeError: Wrong number of arguments 3, expected  2"},
        {"m.get_temperature(C, 16777216)", "TypeError: Wrong RF_Address"},
        {"m.get_temperature(C, -1)", "TypeError: Wrong RF_Address"},
        {"m.get_temperature(C, '1')", "TypeError: Wrong RF_Address"},
        {"m.get_temperature(C, 16777215)", "TypeError: No device exists"},
    });
  });
}

TEST_F(PythonModule, StatusAndParameters) {
  connect("127.0.91.3");
  with_python([] {
    // Taking list() of a dictionary gives its keys in insertion order, so these cases fix the
    // order of the fields too. The slices skip what other cases cover: the first 6 keys are those
    // the fifth device has, and 13 is those 6 plus the 7 more listed for the wall thermostat,
    // which leaves the ones special to a radiator thermostat. Sorting the decalcification keys
    // leaves their order unchecked. An unknown cube raises SystemError from get_parameters, but an
    // unknown device raises TypeError.
    check_cases({
        {"m.get_status(C, SC)",
         "{'type': 'shutter contact', 'address': 655364, 'error': False, 'initialized': True, "
         "'open': True, 'panel locked': False, 'battery low': False, 'link error': False, "
         "'summer time': False}"},
        {"list(m.get_status(C, WT))",
         "['type', 'address', 'mode', 'error', 'initialized', 'temperature', 'set temperature', "
         "'new temperature', 'panel locked', 'battery low', 'link error', 'summer time']"},
        {"list(m.get_status(C, RTP)) == list(m.get_status(C, RT))", "True"},
        {"m.get_status(C, RT)['valve']", "1.0"},
        {"m.get_status(C, 0x0B0B0B)", "TypeError: No device exists"},
        {"m.get_parameters(1, RT)", "SystemError: No cube exists"},
        {"m.get_parameters(C, 0x0B0B0B)", "TypeError: No device 0B0B0B known"},
        {"m.get_parameters(C, SC)['room']", "'Living'"},
        {"list(m.get_parameters(C, EB))",
         "['type', 'room id', 'address', 'room', 'serial no', 'name']"},
        {"(m.get_parameters(C, EB)['room id'], m.get_parameters(C, EB)['room'])", "(0, '')"},
        {"list(m.get_parameters(C, WT))[6:]",
         "['comfort temperature', 'eco temperature', 'maximum temperature', "
         "'minimum temperature', 'schedule', 'temperature offset', 'airing temperature']"},
        {"list(m.get_parameters(C, RT)['schedule'])",
         "['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday']"},
        {"list(m.get_parameters(C, RT))[13:]",
         "['airing mode delay', 'boost duration', 'boost valve position', "
         "'decalcification time', 'maximum valve position', 'valve offset']"},
        {"sorted(m.get_parameters(C, RT)['decalcification time'])", "['day', 'time']"},
        {"m.get_valve_statistics(1)", "{'average': 0.0, 'maximum': 0.0, 'minimum': 0.0}"},
        {"m.get_valve_statistics()", "TypeError: Wrong number of arguments 0, expected  1"},
    });
  });
}

TEST_F(PythonModule, TraceAndMqtt) {
  connect("127.0.91.4");
  with_python([] {
    // Each read shows what the publication before it left stored on script/a. The default policy
    // stores 'one'; 'initial' leaves it, as the topic already has a message; 'RETAINED', accepted
    // in any case, replaces it with 'three'; 'ignored' changes nothing. A transient message is not
    // stored, so reading its topic fails. Topics the program publishes itself are refused for
    // publishing under the default policy as well as an explicit one, yet can still be read.
    check_cases({
        {"m.trace('')", "None"},
        {"m.trace('from a script')", "None"},
        {"m.publish_mqtt_message('script/a', 'one')", "None"},
        {"m.get_mqtt_message('script/a')", "'one'"},
        {"m.publish_mqtt_message('script/t', '1', 'transient')", "None"},
        {"m.get_mqtt_message('script/t')",
         "TypeError: Invalid topic: There is no retained message with this topic"},
        {"m.publish_mqtt_message('script/a', 'two', 'initial')", "None"},
        {"m.get_mqtt_message('script/a')", "'one'"},
        {"m.publish_mqtt_message('script/a', 'three', 'RETAINED')", "None"},
        {"m.get_mqtt_message('script/a')", "'three'"},
        {"m.publish_mqtt_message('script/a', 'four', 'ignored')", "None"},
        {"m.get_mqtt_message('script/a')", "'three'"},
        {"m.get_mqtt_message('script/+')",
         "TypeError: Invalid topic: The message topic contains wildcards"},
        {"m.publish_mqtt_message('script/#', 'x')", "SystemError: Published topic contains wildcards"},
        {"m.publish_mqtt_message('script/a')",
         "TypeError: Wrong number of arguments 1, expected 2 or 3"},
        {"m.publish_mqtt_message('script/a', 'x', 'often')",
         "TypeError: Wrong MQTT publishing policy argument"},
        // The program's own state topics stay the program's.
        {"m.publish_mqtt_message('0A0B0C/connection', 'off', 'retained')",
         "TypeError: Topic \"0A0B0C/connection\" is not allowed for publishing: the program "
         "publishes it"},
        {"m.publish_mqtt_message('0A0B0C/status/0A0001/json', '{}')",
         "TypeError: Topic \"0A0B0C/status/0A0001/json\" is not allowed for publishing: the "
         "program publishes it"},
        {"m.get_mqtt_message('0A0B0C/connection')", "'on'"},
    });
  });
  // Waited for once the script has finished, as the text need not have arrived when the service
  // returns. Only the non-empty trace is looked for.
  EXPECT_TRUE(pump_until([&] { return trace_.has("from a script"); }));
}

TEST_F(PythonModule, PublishedMessagesReachSubscribersAsTheirPolicySays) {
  connect("127.0.91.7");
  // A message retained before anyone subscribes is delivered on subscribing, so its arrival tells
  // the test that the subscription is in place and that nothing published afterwards can be
  // missed.
  broker_->publish("script/d", "zero", sockets::mqtt::qos_level::at_most_once,
                   vmr_mqtt_server::message_type::retained);
  const auto out = trace_.dir().path() / "subscriber.txt";
  // The client blocks until it has four messages or 20 seconds have passed, so it needs a thread
  // of its own, and the join further down ends even if a message never comes. Each line holds the
  // retain flag and the payload: 1 for the stored message sent on subscribing, 0 for those
  // published while subscribed.
  std::thread subscriber([&] {
    test_support::run("mosquitto_sub -h 127.0.0.1 -p " + port() +
                      " -F '%r %p' -W 20 -C 4 -t script/d > '" + out.string() + "'");
  });
  // Subscribed once the retained message has arrived.
  ASSERT_TRUE(pump_until([&] { return test_support::read_file(out) == "1 zero\n"; }));
  with_python([] {
    // Three of these publications go out. 'one' differs from the stored 'zero' and is sent;
    // repeating it as 'Updated' is not, nor is 'two', as the topic already has a message. 'x' is
    // sent but not stored, so the read still gives 'one'. 'end' is sent last, and with the first
    // 'zero' makes the four messages the subscriber waits for.
    check_cases({
        {"m.publish_mqtt_message('script/d', 'zero')", "None"},  // unchanged: not sent
        {"m.publish_mqtt_message('script/d', 'one')", "None"},
        {"m.publish_mqtt_message('script/d', 'one', 'Updated')", "None"},
        {"m.publish_mqtt_message('script/d', 'two', 'initial')", "None"},
        {"m.publish_mqtt_message('script/d', 'three', 'ignored')", "None"},
        {"m.publish_mqtt_message('script/d', 'x', 'transient')", "None"},
        {"m.get_mqtt_message('script/d')", "'one'"},
        {"m.publish_mqtt_message('script/d', 'end', 'retained')", "None"},
    });
  });
  // The join comes before the read so that the client has exited and its output is complete.
  subscriber.join();
  // A publication sent by mistake would take one of the four places and push 'end' out of the
  // file, so this comparison also proves that the others were held back.
  EXPECT_EQ(test_support::read_file(out), "1 zero\n0 one\n0 x\n0 end\n");
}

TEST_F(PythonModule, SetModeArgumentRules) {
  connect("127.0.91.5");
  with_python([] {
    // The order of the checks decides which text appears. The number of arguments comes first:
    // four by position and three by keyword make 7, reported as too many although temperature is
    // also given twice. The words thermostat and device name the same third argument, so giving
    // both, or repeating by keyword one already given by position, is a mismatch. Mode names
    // ignore case but not a trailing space. A number for until is a length in seconds from now, so
    // 86400, one day, is accepted while 0 is not.
    check_cases({
        {"m.set_mode('manual', C, RT)", "TypeError: No temperature specified"},
        {"m.set_mode('manual', C, RT, disposition='eco')",
         "TypeError: Temperature must be specified for manual mode"},
        {"m.set_mode('vacation', C, RT, 16.0)",
         "TypeError: Until argument must be specified for vacation mode"},
        {"m.set_mode('automatic', C, RT, 20.0, until=5)",
         "TypeError: Until argument cannot be specified for automatic mode"},
        {"m.set_mode('boost', C, RT, 20.0, 'absolute', 5)",
         "TypeError: Until argument cannot be specified for boost mode"},
        {"m.set_mode('manual', C, RT, 20.0, 'eco')",
         "TypeError: Temperature cannot be specified for airing, comfort, eco disposition"},
        {"m.set_mode('boost', C, thermostat=RT, device=RT, temperature=22.0)",
         "TypeError: Some keyed arguments do not match"},
        {"m.set_mode('manual', C, cube=5)", "TypeError: Some keyed arguments do not match"},
        {"m.set_mode('manual', C, RT, 20.0, x=1)", "TypeError: Some keyed arguments do not match"},
        {"m.set_mode('manual', C, 0, 20.0, until=1, disposition='eco', temperature=1)",
         "TypeError: Wrong number of arguments 7, more than 6"},
        {"m.set_mode('manual')", "TypeError: Wrong number of arguments 1, less than 2"},
        {"m.set_mode(cube=C, thermostat=RT)", "TypeError: Missing mode argument"},
        {"m.set_mode(mode='manual', thermostat=RT)", "TypeError: Missing cube RF address argument"},
        {"m.set_mode('sleep', C)", "TypeError: Wrong operating mode argument"},
        {"m.set_mode('manual ', C)", "TypeError: Wrong operating mode argument"},
        {"m.set_mode('Manual', C, RT, 136.0)", "TypeError: Wrong temperature argument"},
        {"m.set_mode('Manual', C, RT, -5.0)", "TypeError: Wrong temperature argument"},
        {"m.set_mode('Manual', C, RT, '21')", "TypeError: Wrong temperature argument"},
        {"m.set_mode('manual', C, RT, 20.0, 'sideways')", "TypeError: Wrong disposition argument"},
        {"m.set_mode('vacation', C, RT, 16.0, until='x')", "TypeError: Wrong duration argument"},
        {"m.set_mode('vacation', C, RT, 16.0, until=float('inf'))",
         "TypeError: Wrong duration argument"},
        // Ends the thermostats cannot keep, past ends and lengths the clock cannot hold.
        {"m.set_mode('vacation', C, RT, 16.0, until=8e9)", "TypeError: Wrong duration argument"},
        {"m.set_mode('vacation', C, RT, 16.0, until=3.2e9)", "TypeError: Wrong duration argument"},
        {"m.set_mode('vacation', C, RT, 16.0, until=-86400)", "TypeError: Wrong duration argument"},
        {"m.set_mode('vacation', C, RT, 16.0, until=0)", "TypeError: Wrong duration argument"},
        {"m.set_mode('automatic', C, RT, disposition='comfort')", "None"},
        {"m.set_mode('vacation', C, RT, 16.0, until=86400)", "None"},
    });
  });
}

TEST_F(PythonModule, SetModeChangesTheThermostat) {
  // Connecting comes before the poll time is shortened, and both before the script runs, so that
  // its waiting loop sees fresh readings about once a second.
  connect("127.0.91.6");
  // The cube reports the new state at the next poll.
  vmr_io::set_poll_time(std::chrono::seconds(1));
  // The second snippet has to be a single expression, so the waiting is done by a list
  // comprehension inside a pair, and [1] picks the readings taken after it. The condition is
  // checked before each sleep of 0.1 s, at most 300 times, so the wait lasts about 30 seconds at
  // worst and the sleeping stops once both readings match.
  with_python([] {
    // The odd value is deliberate input for the rounding: 23.55 is requested and 23.5 is read
    // back, so a script that compares with exactly what it asked for would wait in vain. None
    // means only that the request was accepted, not that the thermostat has changed.
    EXPECT_EQ(script_fixture::outcome("m.set_mode('MANUAL', C, device=RT, temperature=23.55)"),
              "None");
    // The request runs on the worker; the script reads the thermostat's new state back.
    EXPECT_EQ(script_fixture::outcome(
                  "([__import__('time').sleep(0.1) for _ in range(300) "
                  "if m.get_mode(C, RT) != 'manual' or m.get_set_temperature(C, RT) != 23.5], "
                  "(m.get_mode(C, RT), m.get_set_temperature(C, RT)))[1]"),
              "('manual', 23.5)");
  });
}

}  // namespace
