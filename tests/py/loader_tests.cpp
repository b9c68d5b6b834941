// Finding, mapping and checking the Python library.
#include <cstdlib>
#include <filesystem>

#include "python_test_support.hpp"
#include "test_helpers.hpp"

// Python keeps objects reachable only from its own allocator's arenas: not ours to report.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook and reads one suppression per line. A leak is dropped when a
  // pattern matches part of a function, source file or module name in its allocation stack.
  return "leak:libpython3\nleak:_PyObject_\nleak:PyMem_\n";
}

namespace py_test {

// The interpreter reads these variables while it starts, so this has to run before py::initialize,
// as the interpreter fixture does. The changes apply to the whole process and are not undone
// afterwards.
void clean_environment() {
  unsetenv("PYTHONHOME");
  unsetenv("PYTHONPATH");
  unsetenv("PYTHONSTARTUP");
  setenv("PATH", "/usr/bin:/bin", 1);
}

}  // namespace py_test

namespace {

namespace fs = std::filesystem;
using py::load_python_library::get_default_name;
using py::load_python_library::get_python_path;

// Turns the outcome of a load into text that a test can compare: the message of a use_error, or
// the word loaded. Any other exception type passes through and fails the test. A load that
// succeeds stays in force for the rest of the process.
std::string load_failure(const std::string& name) {
  try {
    py::load(name);
  } catch (const errors::use_error& error) {
    return error.what();
  }
  return "loaded";
}

// The search tests pass with one-byte files, so the search goes by folder and file name and does
// not look at the content.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test_support::write_file(path, "x");
}

TEST(PythonLibrarySearch, FindsTheHighestVersionOfTheFirstFolderThatHasOne) {
  test_support::temp_dir root;
  const std::string base = root.path().string();
  const std::vector<std::string> folders = py::load_python_library::library_folders(base);
  // The search order needs two folders: the second is filled first, so that the first can override
  // it later.
  ASSERT_GE(folders.size(), 2u);
  // With nothing found the path is empty, but the name still falls back to the unversioned
  // libpython3.so.
  EXPECT_EQ(get_python_path(7, base), "");
  EXPECT_EQ(get_default_name(7, base), "libpython3.so");

  const fs::path second = folders[1];
  // The first argument, 7, is the lowest minor version accepted, so 3.6 does not count, and
  // neither does the unversioned file.
  touch(second / "libpython3.6.so.1.0");
  touch(second / "libpython3.so");
  touch(second / "libpython3.9.so");  // not the run-time name
  EXPECT_EQ(get_python_path(7, base), "");
  touch(second / "libpython3.9.so.1.0");
  // Minor versions compare as numbers: 12 beats 9, although as text 3.9 would sort after 3.12.
  touch(second / "libpython3.12.so.1.0");
  EXPECT_EQ(get_python_path(7, base), second.string());
  // The trailing slash is part of the result, because callers put the file name straight behind
  // it.
  EXPECT_EQ(get_python_path(7, base).back(), '/');
  EXPECT_EQ(get_default_name(7, base), "libpython3.12.so.1.0");
  EXPECT_EQ(get_default_name(10, base), "libpython3.12.so.1.0");
  // Nothing reaches 3.13, so the name falls back to the unversioned one even though the folder
  // holds other versions.
  EXPECT_EQ(get_default_name(13, base), "libpython3.so");

  // Folder order outranks version: 3.8 in the first folder now wins over 3.12 in the second.
  touch(fs::path(folders[0]) / "libpython3.8.so.1.0");
  EXPECT_EQ(get_python_path(7, base), folders[0]);
  EXPECT_EQ(get_default_name(7, base), "libpython3.8.so.1.0");
  EXPECT_EQ(py::load_python_library::get_extension(), "*.so*");
}

TEST(PythonLibrarySearch, FindsTheInstalledLibrary) {
  if (py_test::library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  const std::string folder = get_python_path(11);
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::exists(folder + get_default_name(11)));
}

// An empty name makes load search for the library itself instead of taking a path.
TEST(PythonLibraryLoad, AnEmptyNameLoadsTheInstalledLibrary) {
  if (py_test::library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  py::load("");
  EXPECT_TRUE(py::load_python_library::is_loaded());
  EXPECT_NE(py::links.addpendingcall, nullptr);
  EXPECT_NE(py::links.true_, nullptr);
  // Loading fills the entry points but leaves the datetime table null.
  EXPECT_EQ(py::links.datetime_capi, nullptr);
}

// Holds only in a process where no earlier test has loaded a library, since a load is never
// undone.
TEST(PythonLibraryLoad, BeforeLoadingNothingIsCalled) {
  EXPECT_FALSE(py::load_python_library::is_loaded());
  EXPECT_FALSE(py::isinitialized());
  // Without a library the entry points cannot be called, so these calls must raise
  // constraint_error, whereas isinitialized simply answers false.
  EXPECT_THROW(py::initialize(), errors::constraint_error);
  EXPECT_THROW(static_cast<void>(py::no_value()), errors::constraint_error);
  py::handle empty;
  const py::handle copy = empty;  // copying an empty handle calls nothing
  EXPECT_FALSE(py::is_valid(copy));
  EXPECT_THROW(static_cast<void>(py::dict_size(empty)), errors::constraint_error);
}

TEST(PythonLibraryLoad, RefusesWhatCannotBeMapped) {
  test_support::temp_dir folder;
  const std::string text_file = (folder.path() / "not \"a\" library.so").string();
  test_support::write_file(text_file, "just some text, long enough to be read as a header");
  const std::string message = load_failure(text_file);
  // Messages quote the path and double each quotation mark inside it: not "a" library.so appears
  // as not ""a"" library.so.
  const std::string quoted = "\"" + folder.path().string() + "/not \"\"a\"\" library.so\"";
  // Searching backwards from position 0 can only match at the start, so this is a starts-with
  // test. The reason after the colon comes from outside the test, so the next check only asks that
  // there is one.
  EXPECT_EQ(message.rfind("Failed to load Python DLL " + quoted + ": ", 0), 0u) << message;
  EXPECT_GT(message.size(), ("Failed to load Python DLL " + quoted + ": ").size());

  // A 32-bit ELF header: another word size than the program's.
  std::string elf(64, '\0');
  // The first four bytes are the ELF magic number. The type and machine fields at offsets 16 and
  // 18 are two bytes wide, low byte first, so setting one byte is enough over the zero fill.
  elf[0] = 0x7F;
  elf[1] = 'E';
  elf[2] = 'L';
  elf[3] = 'F';
  elf[4] = 1;   // 32-bit
  elf[5] = 1;   // little-endian
  elf[16] = 3;  // shared object
  elf[18] = 3;  // i386
  const std::string foreign = (folder.path() / "libpython3.11.so.1.0").string();
  test_support::write_file(foreign, elf);
  EXPECT_EQ(load_failure(foreign),
            "The library \"" + foreign +
                "\" is for another processor or word size, use a Python built for this one "
                "instead");

  // A relative path is never resolved against the working folder.
  EXPECT_EQ(load_failure("lib/libpython3.11.so.1.0"),
            "Failed to load Python DLL \"lib/libpython3.11.so.1.0\": the path is not absolute");
  // None of the refused files may leave the binding marked as loaded.
  EXPECT_FALSE(py::load_python_library::is_loaded());
}

// A stub library's path and the entry its load must complain about. A stub may lack several
// entries, but only the first one missed is named.
struct link_case {
  const char* stub;
  const char* missing;
};

// Each case needs a process of its own: a stub left mapped by an earlier case would be checked
// again in place of the new one.
class PythonLinkCheck : public ::testing::TestWithParam<link_case> {};

TEST_P(PythonLinkCheck, NamesTheFirstMissingEntry) {
  const std::string stub = GetParam().stub;
  EXPECT_EQ(load_failure(stub), std::string("Failed to locate entry ") + GetParam().missing +
                                    " in the Python DLL \"" + stub + "\"");
  EXPECT_FALSE(py::load_python_library::is_loaded());
  // The reserved words are filled in only by a load that succeeds.
  EXPECT_EQ(py::reserved.getsize(), 0);
  // The library stays mapped: a second load checks it again and names it, whatever it is
  // given.
  if (!py_test::library().empty()) {
    // Even the path of the real library gives the stub's message, because the stub is still the
    // one mapped.
    EXPECT_EQ(load_failure(py_test::library()), load_failure(stub));
  }
}

INSTANTIATE_TEST_SUITE_P(Stubs, PythonLinkCheck,
                         ::testing::Values(link_case{PY_STUB_LACKS_CLEAR_AND_SORT, "PyDict_Clear"},
                                           link_case{PY_STUB_LACKS_PERMISSION_ERROR,
                                                     "PyExc_PermissionError"}));

TEST(PythonLinkCheck, OptionalEntriesMayBeMissing) {
  const std::string stub = PY_STUB_LACKS_CALL_NO_ARGS;
  // Blanks around the path are trimmed. Left in place, the leading ones would make it a relative
  // path, which is refused.
  py::load("  " + stub + " ");
  EXPECT_TRUE(py::load_python_library::is_loaded());
  // An optional entry that is absent stays null and does not stop the load, so code using it has
  // to test the pointer first.
  EXPECT_EQ(py::links.object_callnoargs, nullptr);
  EXPECT_NE(py::links.dict_clear, nullptr);
  // The set is not Python's plain keyword list: NotImplemented is in it, async and await are not.
  // Matching is case-sensitive, so None is reserved and none is free.
  EXPECT_EQ(py::reserved.getsize(), 34);
  for (const char* word : {"lambda", "NotImplemented", "None", "yield"})
    EXPECT_TRUE(py::reserved.isin(word)) << word;
  for (const char* word : {"print", "async", "await", "none"})
    EXPECT_FALSE(py::reserved.isin(word)) << word;
  // Loaded is final: later loads do nothing, whatever they name.
  EXPECT_NO_THROW(py::load("/nowhere/libpython3.so"));
  EXPECT_NO_THROW(py::load(""));
}

}  // namespace
