// One web client streaming set points for a thermostat at a steady rate, as a slider bound to
// the web control does, keeps the worker busy with one request after another. The gateway is
// still polled once a period all through: a set point that another client gives meanwhile,
// over the web or over MQTT, and a reading that the gateway tells only when asked, show in the
// web control's status and in the Overview within two seconds.
#include <future>
#include <memory>
#include <string>

#include "../vmr_mqtt_server/broker_fixture.hpp"
#include "http_reply_text.hpp"
#include "program_listener.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_settings_page/listeners.hpp"

namespace {

using namespace broker_test;
using clock_type = std::chrono::steady_clock;

constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address wall_rf{0x0A0002};
constexpr rf_address other_rf{0x0A0003};  // the one another client sets meanwhile
constexpr auto stream_length = std::chrono::seconds(10);
constexpr auto shown_within = std::chrono::seconds(2);

// The stream: set points 5.0, 5.1 ... 29.9 over and over for 0A0001, sent on one kept-alive
// connection at `rate` a second for `seconds` (back to back when the program answers more
// slowly); prints the commands sent and those answered 200.
const char* const stream_program = R"(
import http.client, sys, time
port, rate, seconds = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
connection = None
sent = accepted = 0
start = time.monotonic()
while True:
    now = time.monotonic()
    if now - start >= seconds:
        break
    due = start + sent / rate
    if due > now:
        time.sleep(due - now)
    tenths = 50 + sent % 250
    target = "/set-manual?cube=0A0B0C&device=0A0001&temperature=%d.%d" % (tenths // 10, tenths % 10)
    try:
        if connection is None:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        connection.request("GET", target)
        reply = connection.getresponse()
        reply.read()
        accepted += reply.status == 200
        if reply.getheader("Connection", "").lower() == "close":
            connection.close()
            connection = None
    except (OSError, http.client.HTTPException):
        connection = None
    sent += 1
print(sent, accepted)
)";

class CommandStream : public broker_fixture, public ::testing::WithParamInterface<int> {
protected:
  void SetUp() override {
    broker_fixture::SetUp();
    vmr_icon_factory::init();
    namespace page = vmr_settings_page;
    page::http_factory.set_options({false, "", "GET", "", "60", ""});
    http_port_ = test_support::listener_on_free_port([this](std::uint16_t candidate) {
      page::http_parameters.set("", candidate);
      http_ = std::make_unique<page::bound_listener>(page::http_factory, page::http_parameters, "HTTP");
    });
    // The Overview as the program shows it.
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 400);
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), rooms_->get_widget());
    vmr_io::set_gui(rooms_);
    gtk_widget_show_all(window_);
  }
  void TearDown() override {
    http_.reset();
    // The worker ends before the view it tells goes; the fixture frees the broker's listener.
    vmr_io::mqtt_listener = nullptr;
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(window_);
    broker_fixture::TearDown();
  }

  // curl in the background while the main loop runs.
  std::string curl(const std::string& target) {
    auto reply = std::async(std::launch::async, [&] { return test_support::curl_reply("", http_port_, target); });
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
               std::chrono::seconds(15));
    return reply.get();
  }
  // A number of the device's row in the Overview.
  double cell(rf_address device, gint column) {
    GtkTreeIter row = rooms_->find(device);
    gdouble value = 0;
    if (row.stamp != 0) gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), &row, column, &value, -1);
    return value;
  }
  // Whether the device's object in the web control's status of the cube holds `field`.
  static bool status_shows(const std::string& status, rf_address device, const std::string& field) {
    const std::size_t at = status.find("\"address\":" + std::to_string(device.value()) + ",");
    if (at == std::string::npos) return false;
    const std::size_t end = status.find('}', at);
    const std::size_t found = status.find(field, at);
    return found != std::string::npos && found < end;
  }

  struct shown {
    clock_type::duration overview = clock_type::duration::max();
    clock_type::duration status = clock_type::duration::max();
  };
  // How long from `since` on the Overview's `column` of `device` took to read `value`, and the
  // web control's status `field`; up to `shown_within` and a second more.
  shown time_to_show(clock_type::time_point since, rf_address device, gint column, double value,
                     const std::string& field) {
    shown result;
    const auto deadline = since + shown_within + std::chrono::seconds(1);
    std::future<std::string> status;
    pump_until(
        [&] {
          const auto now = clock_type::now();
          if (result.overview == clock_type::duration::max() && cell(device, column) == value) {
            result.overview = now - since;
          }
          if (result.status == clock_type::duration::max()) {
            if (!status.valid()) {
              status = std::async(std::launch::async, [this] {
                return test_support::curl_reply("", http_port_, "get-status-json?cube=0A0B0C");
              });
            } else if (status.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
              if (status_shows(test_support::body_of(status.get()), device, field)) result.status = now - since;
            }
          }
          const bool both = result.overview != clock_type::duration::max() &&
                            result.status != clock_type::duration::max();
          return both || now > deadline;
        },
        std::chrono::seconds(30));
    if (status.valid()) status.wait();
    return result;
  }

  [[nodiscard]] std::size_t polls() const {
    std::size_t count = 0;
    for (const std::string& line : cube_->commands()) count += line == "l:" ? 1 : 0;
    return count;
  }
  [[nodiscard]] std::size_t radio_commands() const {
    std::size_t count = 0;
    for (const std::string& line : cube_->commands()) count += line.starts_with("s:") ? 1 : 0;
    return count;
  }

  // While the main loop runs: how often a request was seen in progress, of 100 looks a second.
  struct busy_sampler {
    busy_sampler() : source(g_timeout_add(10, look, this)) {}
    ~busy_sampler() { g_source_remove(source); }
    busy_sampler(const busy_sampler&) = delete;
    busy_sampler& operator=(const busy_sampler&) = delete;
    static gboolean look(gpointer data) {
      auto* self = static_cast<busy_sampler*>(data);
      ++self->looks;
      self->busy += vmr_io::any_current() ? 1 : 0;
      return G_SOURCE_CONTINUE;
    }
    [[nodiscard]] double ratio() const { return looks == 0 ? 0.0 : static_cast<double>(busy) / looks; }
    std::size_t looks = 0;
    std::size_t busy = 0;
    guint source;
  };

  std::unique_ptr<test_support::cube_simulator_process> cube_;
  std::uint16_t http_port_ = 0;
  std::unique_ptr<vmr_settings_page::bound_listener> http_;
  GtkWidget* window_ = nullptr;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

std::string milliseconds(clock_type::duration time) {
  if (time == clock_type::duration::max()) return "never";
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

TEST_P(CommandStream, EveryGatewayIsStillPolledAndWhatOthersSetShowsSoon) {
  const int rate = GetParam();
  // The cube's radio takes 50 ms a command, less than a real gateway's.
  std::string scenario = io_test::two_rooms;
  scenario.insert(scenario.rfind('}'), R"(, "rules": [{"prefix": "s:", "delay": 0.05}])");
  cube_ = simulated_cube(trace_.dir(), "127.0.103." + std::to_string(rate % 250 + 1), scenario);
  vmr_io::add_manually("127.0.103." + std::to_string(rate % 250 + 1));
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  // The Overview shows the gateway's devices with their readings.
  ASSERT_TRUE(pump_until([&] {
    return client->is_configured() && cell(other_rf, vmr_rooms_list::set_column) == 22.0 &&
           cell(wall_rf, vmr_rooms_list::is_column) == 21.0;
  }));

  const auto script = trace_.dir().path() / "stream.py";
  test_support::write_file(script, stream_program);
  const std::size_t polls_before = polls();
  const std::size_t lines_before = radio_commands();
  const auto started = clock_type::now();
  auto stream = std::async(std::launch::async, [&] {
    return test_support::run("/usr/bin/python3 '" + script.string() + "' " + std::to_string(http_port_) + " " +
                             std::to_string(rate) + " " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stream_length).count()));
  });
  const auto streaming = [&] { return stream.wait_for(std::chrono::seconds(0)) != std::future_status::ready; };
  busy_sampler sampler;
  // The stream is under way: its commands reach the cube one after another.
  ASSERT_TRUE(pump_until([&] { return radio_commands() >= lines_before + 20 || !streaming(); }));
  ASSERT_TRUE(streaming());

  // Another web client sets the other thermostat.
  ASSERT_EQ(test_support::body_of(curl("set-manual?cube=0A0B0C&device=0A0003&temperature=17.5")),
            "Setting 0A0003 on 0A0B0C");
  const shown web = time_to_show(clock_type::now(), other_rf, vmr_rooms_list::set_column, 17.5,
                                 "\"set_temperature\":17.5,");
  EXPECT_TRUE(streaming());
  // Then an MQTT client.
  publish("0A0B0C/set/0A0003/manual", "18.5");
  const shown mqtt = time_to_show(clock_type::now(), other_rf, vmr_rooms_list::set_column, 18.5,
                                  "\"set_temperature\":18.5,");
  EXPECT_TRUE(streaming());
  // The wall thermostat measures a new temperature, which the gateway tells when asked.
  cube_->command("measure 0A0002 23.5 quiet");
  const shown reading = time_to_show(clock_type::now(), wall_rf, vmr_rooms_list::is_column, 23.5,
                                     "\"temperature\":23.5,");
  EXPECT_TRUE(streaming());

  pump_until([&] { return !streaming(); }, std::chrono::seconds(60));
  const auto length = clock_type::now() - started;
  const double busy = sampler.ratio();
  const std::size_t polled = polls() - polls_before;
  const std::string sent = stream.get();
  std::size_t commands = 0;
  std::size_t accepted = 0;
  ASSERT_EQ(std::sscanf(sent.c_str(), "%zu %zu", &commands, &accepted), 2) << sent;

  const std::pair<const char*, shown> results[] = {{"web set point", web}, {"MQTT set point", mqtt}, {"reading", reading}};
  for (const auto& [what, times] : results) {
    EXPECT_LE(times.overview, shown_within) << what << " in the Overview after " << milliseconds(times.overview);
    EXPECT_LE(times.status, shown_within) << what << " in the web status after " << milliseconds(times.status);
  }
  // One poll a second; a poll at most a period late.
  EXPECT_GE(polled, 8U) << "polls in " << milliseconds(length) << " of a stream of " << commands << " commands";
  // Every command of the stream was taken, and the worker had a request in progress most of
  // the time.
  EXPECT_EQ(accepted, commands);
  EXPECT_GE(busy, 0.5) << commands << " commands, " << radio_commands() - lines_before << " sent to the cube";
}

INSTANTIATE_TEST_SUITE_P(Rates, CommandStream, ::testing::Values(50, 400),
                         [](const ::testing::TestParamInfo<int>& rate) {
                           return std::to_string(rate.param) + "_a_second";
                         });

}  // namespace
