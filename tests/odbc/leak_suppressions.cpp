// Memory that the ODBC drivers and the driver manager keep until the process ends is theirs,
// not the binding's: the leak checker is told to leave it alone.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsqlite3odbc\n"
         "leak:psqlodbc\n"
         "leak:libodbc.so\n"
         "leak:libodbcinst.so\n"
         "leak:libpq.so\n";
}
