// The program's entry: everything happens in the main procedure of the unit varmora.
#include "varmora.hpp"

#if defined(__SANITIZE_ADDRESS__)
// In sanitizer builds: GTK, fontconfig and GLib keep caches for the life of the process,
// which LeakSanitizer would report. Leaks of the program's own objects still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libX11.so\nleak:libatk\nleak:libdbus\nleak:libgdk_pixbuf\n";
}
#endif

int main(int argc, char** argv) {
  return varmora::run(argc, argv);
}
