// Base64 of the text library beside coreutils' base64, both as whole processes on the same
// 64 MiB file of random octets: this program encodes or decodes a file to its standard output
// when asked (`bench_base64 encode FILE`, `bench_base64 decode FILE`), and otherwise times
// itself and `base64 -w0` / `base64 -d` alternately, several rounds, and prints the least time
// of each and the ratio (textora time / coreutils time, lower is better).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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
  double best[4] = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < rounds; ++round) {
    // Which side runs first alternates from round to round.
    const bool ours_first = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool ours = (side == 0) == ours_first;
      best[ours ? 0 : 1] = std::min(best[ours ? 0 : 1], time_command(ours ? ours_encode : theirs_encode));
      best[ours ? 2 : 3] = std::min(best[ours ? 2 : 3], time_command(ours ? ours_decode : theirs_decode));
    }
  }
  std::filesystem::remove_all(dir);

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("whole processes on %zu MiB, least of %d alternating rounds\n", size >> 20, rounds);
  std::printf("%-8s %12s %14s %8s\n", "", "textora MB/s", "coreutils MB/s", "ratio");
  std::printf("%-8s %12.0f %14.0f %8.2f\n", "encode", mb / best[0], mb / best[1], best[0] / best[1]);
  std::printf("%-8s %12.0f %14.0f %8.2f\n", "decode", mb / best[2], mb / best[3], best[2] / best[3]);
  std::printf("(ratio: textora time / coreutils time, lower is better)\n");
  return 0;
}
