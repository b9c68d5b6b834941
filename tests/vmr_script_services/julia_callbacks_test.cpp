// The native callbacks behind the Julia module, on their failure roads, with a stand-in for
// the runtime's raise that leaves by a long jump as the runtime's does. This checks the
// callbacks (no destructor is skipped, nothing leaks under AddressSanitizer and
// LeakSanitizer, the text raised is the failure's), not Julia; the pointer texts and the
// module text they make are checked by the Julia grammar.
#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>

#include "julia_syntax.hpp"
#include "vmr_script_services/julia_callbacks.hpp"

namespace {

namespace services = vmr_script_services::julia;

std::jmp_buf landing;
std::string raised;

extern "C" void stand_in_raise(const char* text) {
  raised = text;
  std::longjmp(landing, 1);
}

// The text the callback raised; empty when it returned.
std::string raise_of(const std::function<void()>& call) {
  raised.clear();
  void* const saved = julia::links.error;
  julia::links.error = reinterpret_cast<void*>(&stand_in_raise);
  if (setjmp(landing) == 0) call();
  julia::links.error = saved;
  return raised;
}

TEST(JuliaCallbacks, FailuresRaiseTheirTextAfterLeavingTheirScope) {
  constexpr std::uint32_t beyond = 0x1000000;  // 25 bits
  const std::string range = "RF address out of range";
  const struct {
    const char* name;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"disconnect", [] { services::vmr_julia_disconnect(beyond); }, range},
      {"get_battery", [] { (void)services::vmr_julia_get_battery(1, beyond); }, range},
      {"get_connection", [] { (void)services::vmr_julia_get_connection(beyond); }, range},
      {"get_devices_list",
       [] { (void)services::vmr_julia_get_devices_list(beyond, julia::no_value); }, range},
      {"get_duty", [] { (void)services::vmr_julia_get_duty(beyond); }, range},
      {"get_link", [] { (void)services::vmr_julia_get_link(beyond, 1); }, range},
      {"get_mode", [] { (void)services::vmr_julia_get_mode(1, beyond); }, range},
      {"get_parameters", [] { (void)services::vmr_julia_get_parameters(beyond, 1); }, range},
      {"get_set_temperature",
       [] { (void)services::vmr_julia_get_set_temperature(1, beyond); }, range},
      {"get_status", [] { (void)services::vmr_julia_get_status(beyond, 1); }, range},
      {"get_summer_time", [] { (void)services::vmr_julia_get_summer_time(1, beyond); }, range},
      {"get_temperature", [] { (void)services::vmr_julia_get_temperature(beyond, 1); }, range},
      {"get_valve", [] { (void)services::vmr_julia_get_valve(1, beyond); }, range},
      {"get_valve_statistics",
       [] { (void)services::vmr_julia_get_valve_statistics(beyond); }, range},
      {"reconnect", [] { services::vmr_julia_reconnect(beyond); }, range},
      // The selector's type is checked before anything else is read of it.
      {"get_devices_list", [] { (void)services::vmr_julia_get_devices_list(1, julia::no_value); },
       "No value"},
      {"publish_mqtt", [] { services::vmr_julia_publish_mqtt("a/b", "text", 5); },
       "Invalid policy value"},
      {"reboot", [] { services::vmr_julia_reboot("KEQ012345"); }, "Invalid serial number"},
      {"set_mode",
       [] { services::vmr_julia_set_mode(4, 1, 2, 20.0F, 0, julia::no_value); },
       "Invalid operating mode"},
      // The until value is read before the disposition is decoded.
      {"set_mode",
       [] { services::vmr_julia_set_mode(1, 1, 2, 20.0F, 9, julia::no_value); }, "No value"},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(raise_of(item.call), item.text) << item.name;
  }
}

TEST(JuliaCallbacks, TheirPointerTextsAreJulia) {
  const services::pointer_texts texts = services::callback_addresses();
  EXPECT_EQ(julia::ccall_address(reinterpret_cast<const void*>(4198400)),
            "Ptr{Nothing}(UInt( 4198400))");
  EXPECT_EQ(texts[static_cast<std::size_t>(services::callback::trace)],
            julia::ccall_address(&services::vmr_julia_trace));
  if (const auto reason = julia_syntax::unavailable()) GTEST_SKIP() << *reason;
  EXPECT_EQ(julia_syntax::parse(julia::ccall_address(reinterpret_cast<const void*>(0))), "ok");
  EXPECT_EQ(julia_syntax::parse(services::module_text(texts)), "ok");
}

}  // namespace
