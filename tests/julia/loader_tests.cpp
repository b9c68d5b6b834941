// Mapping the Julia library and checking its entry points, against fixture libraries.
#include <filesystem>
#include <functional>

#include "julia_test_support.hpp"
#include "test_helpers.hpp"

namespace {

using julia::load_julia_library::is_loaded;

// Gives the text of a julia_error. An action that throws nothing gives "" as well, and an
// exception of another type passes through to the test.
std::string failure_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const julia::julia_error& error) {
    return error.what();
  }
  return "";
}

// The word "loaded" stands for success, so a refusal can be told from it by its text alone; only
// use_error counts as a refusal.
std::string load_failure(const std::string& name) {
  try {
    julia::load(name);
  } catch (const errors::use_error& error) {
    return error.what();
  }
  return "loaded";
}

TEST(JuliaLibraryLoad, OffersTheDefaultNames) {
  EXPECT_EQ(julia::load_julia_library::get_default_name(), "libjulia.so.1");
  EXPECT_EQ(julia::load_julia_library::get_default_relative_path(), "../lib/julia/sys.so");
  EXPECT_EQ(julia::load_julia_library::get_extension(), "*.so*");
}

// Holds only in a process where no earlier test has loaded the library, because a load cannot be
// undone.
TEST(JuliaLibraryLoad, BeforeLoadingNothingIsCalled) {
  EXPECT_FALSE(is_loaded());
  EXPECT_FALSE(julia::is_started());
  EXPECT_THROW(julia::init(), errors::constraint_error);
  EXPECT_FALSE(julia::is_started());
  EXPECT_THROW(static_cast<void>(julia::any_type()), errors::constraint_error);
  EXPECT_THROW(static_cast<void>(julia::eval_string("1")), errors::constraint_error);
  julia::holder<2> unused;  // never pushed: its end calls nothing
  EXPECT_FALSE(unused.is_pushed());
}

// A file that could not be mapped leaves the loader as it was, so the next name is tried afresh
// and gets a message of its own.
TEST(JuliaLibraryLoad, RefusesWhatCannotBeMapped) {
  test_support::temp_dir folder;
  const std::string text_file = (folder.path() / "not \"a\" library.so").string();
  test_support::write_file(text_file, "just some text, long enough to be read as a header");
  const std::string message = load_failure(text_file);
  // A quote inside the name is doubled in the message: not "a" library.so appears as not ""a""
  // library.so.
  const std::string quoted = "\"" + folder.path().string() + "/not \"\"a\"\" library.so\"";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // system's own reason follows, and the next line only asks that there is one.
  EXPECT_EQ(message.rfind("Failed to load Julia DLL " + quoted + ": ", 0), 0u) << message;
  EXPECT_GT(message.size(), ("Failed to load Julia DLL " + quoted + ": ").size());

  // A 32-bit ELF header: another word size than the program's.
  std::string elf(64, '\0');
  // Bytes 0 to 3 are the ELF magic and the byte at 4 is the class, where 1 means 32 bits.
  elf[0] = 0x7F;
  elf[1] = 'E';
  elf[2] = 'L';
  elf[3] = 'F';
  elf[4] = 1;
  elf[5] = 1;
  elf[16] = 3;
  elf[18] = 3;
  const std::string foreign = (folder.path() / "libjulia.so.1").string();
  test_support::write_file(foreign, elf);
  EXPECT_EQ(load_failure(foreign),
            "The library \"" + foreign +
                "\" is for another processor or word size, use a Julia built for this one "
                "instead");
  // The reason for a relative path is the binding's own wording, so the whole message can be
  // compared.
  EXPECT_EQ(load_failure("lib/libjulia.so.1"),
            "Failed to load Julia DLL \"lib/libjulia.so.1\": the path is not absolute");
  EXPECT_EQ(load_failure("/nowhere/libjulia.so.1").rfind(
                "Failed to load Julia DLL \"/nowhere/libjulia.so.1\": ", 0),
            0u);
  EXPECT_FALSE(is_loaded());
}

TEST(JuliaLibraryLoad, LeavesTheEnvironmentAlone) {
  setenv("PATH", "/usr/bin:/bin", 1);
  // The blanks around the path must be dropped, or the mapping would fail.
  julia::load("  " + std::string(JULIA_STUB_RUNTIME) + " ");
  EXPECT_TRUE(is_loaded());
  EXPECT_STREQ(getenv("PATH"), "/usr/bin:/bin");
  EXPECT_NE(julia::links.atexit_hook, nullptr);
  EXPECT_NE(julia::links.init, nullptr);
  EXPECT_NE(julia::links.box_double, nullptr);
  // Loaded is final: later loads do nothing, whatever they name.
  EXPECT_NO_THROW(julia::load("/nowhere/libjulia.so.1"));
  EXPECT_NO_THROW(julia::load(""));
}

struct link_case {
  const char* stub;
  const char* missing;
};

// Each case needs a process of its own: an incomplete library stays mapped, and a later case would
// be told about the earlier stub.
class JuliaLinkCheck : public ::testing::TestWithParam<link_case> {};

TEST_P(JuliaLinkCheck, NamesTheFirstMissingEntry) {
  const std::string stub = GetParam().stub;
  const std::string expected = std::string("Failed to locate entry ") + GetParam().missing +
                               " in the Julia library \"" + stub + "\"";
  EXPECT_EQ(load_failure(stub), expected);
  EXPECT_FALSE(is_loaded());
  // The library stays mapped: a second load checks it again and names it, whatever it is
  // given.
  EXPECT_EQ(load_failure(JULIA_STUB_RUNTIME), expected);
}

// With two entries absent, the one checked first is named, so jl_call3 comes before the symbol
// entry. For the byte total one of two entries is enough, so the message names both.
INSTANTIATE_TEST_SUITE_P(
    Stubs, JuliaLinkCheck,
    ::testing::Values(link_case{JULIA_STUB_LACKS_BOX_UINT32, "jl_box_uint32"},
                      link_case{JULIA_STUB_LACKS_INIT, "jl_init"},
                      link_case{JULIA_STUB_LACKS_CALL3_AND_SYMBOL, "jl_call3"},
                      link_case{JULIA_STUB_LACKS_TOTAL_BYTES,
                                "jl_gc_total_bytes or jl_gc_get_total_bytes"},
                      link_case{JULIA_STUB_LACKS_UNIONTYPE, "jl_uniontype_type"}));

// A mapped library of the wrong version also sticks: the second load is given the good fixture and
// still reports 1.7.
TEST(JuliaLibraryLoad, RefusesAnotherVersion) {
  const std::string expected = "The Julia library \"" + std::string(JULIA_STUB_JULIA_1_7) +
                               "\" is Julia 1.7, the program works with Julia 1.6 only";
  EXPECT_EQ(load_failure(JULIA_STUB_JULIA_1_7), expected);
  EXPECT_FALSE(is_loaded());
  EXPECT_EQ(load_failure(JULIA_STUB_RUNTIME), expected);
}

// The runtime ends the process when its system image is missing: the start looks first.
TEST(JuliaLibraryLoad, LooksForTheSystemImageAsTheRuntimeWould) {
  // The path looked for runs through bin and back out, so it resolves only when bin exists. That
  // is why the second case fails although sys.so is there.
  struct layout {
    bool bin;
    const char* image;  // made under lib/julia/, "" for none
    bool found;
  };
  for (const layout& each : {layout{true, "sys.so", true}, layout{false, "sys.so", false},
                             layout{true, "", false}, layout{true, "other.so", false}}) {
    test_support::temp_dir folder;
    std::filesystem::create_directories(folder.path() / "lib" / "julia");
    if (each.bin) std::filesystem::create_directories(folder.path() / "bin");
    // An empty file will do, since the check asks for the image's presence and not for its
    // content.
    if (*each.image != '\0') test_support::write_file(folder.path() / "lib/julia" / each.image, "");
    const std::string bin = (folder.path() / "lib").string() + "/../bin";
    const std::string image = bin + "/../lib/julia/sys.so";
    const std::string failure = failure_text([&] {
      julia::check_system_image(bin, julia::load_julia_library::get_default_relative_path());
    });
    if (each.found) {
      EXPECT_EQ(failure, "") << each.bin << each.image;
    } else {
      EXPECT_EQ(failure, "The Julia installation is incomplete: the system image \"" + image +
                             "\" is missing")
          << each.bin << each.image;
    }
  }
}

// The fixture's two entries report different totals, so the number tells which one the binding
// called.
struct total_bytes_case {
  const char* stub;
  std::int64_t bytes;  // what the fixture's exported entry reports
};

class JuliaTotalBytes : public ::testing::TestWithParam<total_bytes_case> {};

TEST_P(JuliaTotalBytes, EitherEntryServes) {
  julia::load(GetParam().stub);
  EXPECT_TRUE(is_loaded());
  EXPECT_EQ(julia::gc_total_bytes(), GetParam().bytes);
}

// The complete fixture exports both entries and must give 2222, which shows that
// jl_gc_get_total_bytes is preferred where both exist.
INSTANTIATE_TEST_SUITE_P(Stubs, JuliaTotalBytes,
                         ::testing::Values(total_bytes_case{JULIA_STUB_ONLY_TOTAL_BYTES, 1111},
                                           total_bytes_case{JULIA_STUB_ONLY_GET_TOTAL_BYTES,
                                                            2222},
                                           total_bytes_case{JULIA_STUB_RUNTIME, 2222}));

}  // namespace
