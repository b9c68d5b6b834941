// Base64 throughput of the text library beside coreutils' base64 on the same 64 MiB of
// random octets. coreutils is timed as a whole process (reading and writing files
// included), so the ratio slightly favours the library; it is a trend figure, not a race.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "textora/base64.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double time_command(const std::string& command) {
  const auto start = clock_type::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  constexpr std::size_t size = 64u << 20;
  const auto dir = std::filesystem::temp_directory_path() / "varmora-bench-base64";
  std::filesystem::create_directories(dir);
  const auto plain = dir / "plain";
  const auto encoded = dir / "encoded";

  std::string data(size, '\0');
  std::mt19937_64 random(1);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t r = random();
    for (std::size_t j = 0; j < 8; ++j) data[i + j] = static_cast<char>(r >> (8 * j));
  }
  std::ofstream(plain, std::ios::binary) << data;

  auto start = clock_type::now();
  const std::string text = textora::base64::to_base64(data);
  const double ours_encode = seconds_since(start);
  start = clock_type::now();
  const std::string back = textora::base64::from_base64(text, false);
  const double ours_decode = seconds_since(start);
  if (back != data) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }
  std::ofstream(encoded, std::ios::binary) << text;

  const double theirs_encode = time_command("base64 -w0 '" + plain.string() + "' > /dev/null");
  const double theirs_decode = time_command("base64 -d '" + encoded.string() + "' > /dev/null");
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("%-8s %12s %14s %8s\n", "", "textora MB/s", "coreutils MB/s", "ratio");
  std::printf("%-8s %12.0f %14.0f %8.2f\n", "encode", mb / ours_encode, mb / theirs_encode,
              theirs_encode / ours_encode);
  std::printf("%-8s %12.0f %14.0f %8.2f\n", "decode", mb / ours_decode, mb / theirs_decode,
              theirs_decode / ours_decode);
  std::printf("(ratio > 1: textora is faster)\n");
  return 0;
}
