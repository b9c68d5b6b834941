// Base64 of the text library beside coreutils' base64, both as whole processes on the same
// 64 MiB file of random octets: this program encodes or decodes a file to its standard output
// when asked (`bench_base64 encode FILE`, `bench_base64 decode FILE`), and otherwise times
// itself and `base64 -w0` / `base64 -d` in rounds whose order alternates, and prints the
// median of each, the ratios (textora time / coreutils time, lower is better) and the load
// average.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "textora/base64.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double time_command(const std::string& command) {
  const auto start = clock_type::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads FILE in blocks and writes its conversion, as coreutils does. Encoding takes blocks
// of a multiple of three octets, so that only the last one is padded; decoding takes blocks of
// a multiple of four characters.
int convert(bool encode, const char* file) {
  const int in = ::open(file, O_RDONLY);
  if (in < 0) return 1;
  const std::size_t block = encode ? 3 * 256 * 1024 : 4 * 256 * 1024;
  std::string buffer(block, '\0');
  std::size_t held = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data() + held, block - held);
    if (n < 0) return 1;
    held += static_cast<std::size_t>(n);
    if (held < block && n != 0) continue;
    if (held == 0) break;
    const std::string_view slice(buffer.data(), held);
    const std::string out = encode ? textora::base64::to_base64(slice)
                                   : textora::base64::from_base64(slice, false);
    if (!write_all(out.data(), out.size())) return 1;
    if (n == 0 || held < block) break;
    held = 0;
  }
  ::close(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return convert(std::strcmp(argv[1], "encode") == 0, argv[2]);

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
  const std::string text = textora::base64::to_base64(data);
  if (textora::base64::from_base64(text, false) != data) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }
  std::ofstream(encoded, std::ios::binary) << text;
  // The same output both ways: the process form of this program agrees with coreutils.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto check = dir / "check";
  time_command("'" + self + "' encode '" + plain.string() + "' > '" + check.string() + "'");
  std::ifstream written(check, std::ios::binary);
  const std::string from_process((std::istreambuf_iterator<char>(written)),
                                 std::istreambuf_iterator<char>());
  if (from_process != text) {
    std::fprintf(stderr, "the encoding process differs from the whole-string encoding\n");
    return 1;
  }
  std::filesystem::remove(check);

  constexpr int rounds = 7;
  const std::string ours_encode = "'" + self + "' encode '" + plain.string() + "' > /dev/null";
  const std::string ours_decode = "'" + self + "' decode '" + encoded.string() + "' > /dev/null";
  const std::string theirs_encode = "base64 -w0 '" + plain.string() + "' > /dev/null";
  const std::string theirs_decode = "base64 -d '" + encoded.string() + "' > /dev/null";
  // Encoding, then decoding, each ours and theirs.
  const std::string commands[] = {ours_encode, theirs_encode, ours_decode, theirs_decode};
  const auto times =
      bench_rounds::alternate(rounds, 4, [&](int side) { return time_command(commands[side]); });
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("whole processes on %zu MiB, seconds:\n", size >> 20);
  bench_rounds::print_median("textora encode", times[0], "s");
  bench_rounds::print_median("coreutils base64 -w0", times[1], "s");
  bench_rounds::print_median("textora decode", times[2], "s");
  bench_rounds::print_median("coreutils base64 -d", times[3], "s");
  bench_rounds::print_ratio("encode textora / coreutils", times[0], times[1]);
  bench_rounds::print_ratio("decode textora / coreutils", times[2], times[3]);
  std::printf("  (encode %.0f / %.0f MB/s, decode %.0f / %.0f MB/s; lower ratios are better)\n",
              mb / bench_rounds::median(times[0]), mb / bench_rounds::median(times[1]),
              mb / bench_rounds::median(times[2]), mb / bench_rounds::median(times[3]));
  bench_rounds::print_load(rounds, "rounds, the order of the four alternating");
  return 0;
}
