// The gateway of the reboot tests, in the "cubes" namespace a test makes: the simulated cube
// of `two_rooms` at 10.77.0.2 and a recorder of the datagrams on the discovery port. The
// worker, in the client namespace, adds the cube by hand.
#pragma once

#include <filesystem>
#include <string>

#include "io_fixture.hpp"
#include "network_namespaces.hpp"

namespace io_test {

class namespace_gateway {
public:
  namespace_gateway(const test_support::namespace_pair& net, const test_support::temp_dir& dir)
      : cube_(net.cubes,
              {std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_simulator.py", "--scenario",
               scenario(dir).string(), "--host", "10.77.0.2", "--port", "62910", "--lifetime", "30"},
              "PORT"),
        datagrams_(dir.path() / "datagrams.txt"),
        recorder_(net.cubes,
                  {std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_discovery_responder.py", "--port",
                   "23272", "--record", datagrams_.string(), "--lifetime", "30"},
                  "READY") {
    vmr_io::add_manually("10.77.0.2");
  }

  // The datagrams the recorder has seen, one line of hexadecimal each.
  [[nodiscard]] std::string datagrams() const { return test_support::read_file(datagrams_); }

  // Whether the worker's client of the cube has come to know its serial number.
  static bool knows_serial(const vmr_io::cube_client_handle& client) {
    return client.is_valid() && pump_until([&] {
             try {
               return client->get_serial_no() == "KEQ0523864";
             } catch (...) {
               return false;
             }
           });
  }

private:
  static std::filesystem::path scenario(const test_support::temp_dir& dir) {
    const auto path = dir.path() / "scenario.json";
    test_support::write_file(path, two_rooms);
    return path;
  }

  test_support::namespace_python cube_;
  std::filesystem::path datagrams_;
  test_support::namespace_python recorder_;
};

}  // namespace io_test
