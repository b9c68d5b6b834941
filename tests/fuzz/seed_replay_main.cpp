// The main of a fuzz target in the test build: runs the target's entry point once over each
// input named on the command line (a folder stands for the files in it, in name order), as
// libFuzzer's own main does with files. LLVMFuzzerInitialize comes first when the target
// defines one, then the empty input, which libFuzzer always tries before the corpus. Each
// input is handed over in a buffer of exactly its size, so that AddressSanitizer sees a read
// past its end. A failing check aborts with the input's name printed just before.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

#if defined(__SANITIZE_ADDRESS__)
// GTK, fontconfig and GLib keep caches for the life of the process, which LeakSanitizer
// would report in the targets that start GTK. Leaks of the program's own objects still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libX11.so\nleak:libatk\nleak:libdbus\nleak:libgdk_pixbuf\n";
}
#endif

namespace {

void run(const std::string& name, const std::string& octets) {
  std::printf("Running: %s (%zu octets)\n", name.c_str(), octets.size());
  std::fflush(stdout);
  const auto copy = std::make_unique<std::uint8_t[]>(octets.size());
  std::copy(octets.begin(), octets.end(), copy.get());
  LLVMFuzzerTestOneInput(copy.get(), octets.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int index = 1; index < argc; ++index) {
    const std::filesystem::path named = argv[index];
    std::error_code error;
    if (!std::filesystem::is_directory(named, error)) {
      inputs.push_back(named);
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(named)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
  }
  run("(empty input)", {});
  for (const auto& path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "Cannot read %s\n", path.c_str());
      return 1;
    }
    run(path.string(), std::string(std::istreambuf_iterator<char>(file), {}));
  }
  std::printf("Executed %zu inputs\n", inputs.size() + 1);
  return 0;
}
