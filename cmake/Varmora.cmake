# Build settings shared by every library, test and benchmark of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# lld links the many large test programs of a sanitizer build (some 190 MB each) in under half
# of ld.bfd's time.
find_program(VARMORA_LLD ld.lld)
if(VARMORA_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_options(-Wall -Wextra)
# GCC 12's optimiser reports overlapping copies inside std::string's own "literal" + string
# (a known false positive of its -Wrestrict); optimised builds would print it for every such
# concatenation.
add_compile_options($<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)
# Debug information in every build: call chains in traces name functions, files and lines.
# The sanitizer build (the tests) needs no more than that: line tables only (-g1) make its
# objects smaller and its compiles faster.
if(VARMORA_SANITIZE OR VARMORA_SANITIZE_THREAD)
  add_compile_options(-g1)
else()
  add_compile_options(-g)
endif()
if(VARMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot share a process with AddressSanitizer: a build of its own. Its runs
# take the suppressions beside this file (cmake/tsan.supp) for races inside the libraries the
# program uses (GLib, GTK, Python, the ODBC driver manager), which their own builds do not
# instrument; every report in the project's own code is a fault to fix.
if(VARMORA_SANITIZE_THREAD)
  if(VARMORA_SANITIZE)
    message(FATAL_ERROR "VARMORA_SANITIZE_THREAD and VARMORA_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(VARMORA_TEST_SCHEDULE "${CMAKE_CURRENT_LIST_DIR}/VarmoraTestSchedule.cmake")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# varmora_library(NAME SOURCES ... [DEPENDS ...] [PKG ...] [INCLUDE_ROOT dir])
# A static library whose public headers are found from INCLUDE_ROOT (default: the
# folder that declares it), so a unit a.b.c is included as "a/b/c.hpp".
function(varmora_library name)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_INCLUDE_ROOT)
    set(ARG_INCLUDE_ROOT "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    # The sanitizer build compiles a library's sources in batches as it does a test
    # program's (VarmoraUnity.cmake); the optimised builds keep one source a unit, so that
    # what the optimiser inlines across units stays what users run.
    if(VARMORA_SANITIZE)
      varmora_unity(${name} ${ARG_SOURCES})
    endif()
    target_include_directories(${name} PUBLIC "${ARG_INCLUDE_ROOT}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${ARG_INCLUDE_ROOT}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

include(VarmoraUnity)

# varmora_test(NAME SOURCES ... DEPENDS ... [LABEL unit|integration|gui] [TIMEOUT s]
#              [PREFIX text])
# One GoogleTest binary; each test case becomes its own CTest entry with the label (its
# name after PREFIX, when given).
function(varmora_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;PREFIX" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_SOURCES)
    return()  # a test folder whose first test is still being written
  endif()
  add_executable(${name} ${ARG_SOURCES})
  varmora_unity(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
  # tests/support/test_helpers.hpp: temporary folders, file helpers, python3 oracles.
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_compile_definitions(${name} PRIVATE
    VARMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VARMORA_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  # GoogleTest's and GoogleMock's headers are the heaviest part of every test source. One
  # precompiled header serves every test program: a sanitizer build's copy is about 130 MB,
  # and one per program filled a small CI disk and cost minutes of a 2-core build.
  if(NOT TARGET varmora_test_pch)
    set(pch_source "${PROJECT_BINARY_DIR}/varmora_test_pch.cpp")
    if(NOT EXISTS "${pch_source}")
      file(WRITE "${pch_source}" "// holds the test programs' shared precompiled header\n")
    endif()
    add_library(varmora_test_pch OBJECT "${pch_source}")
    target_link_libraries(varmora_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(varmora_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    # GTK's flags bring -pthread (_REENTRANT), and a header is only taken where the macros it
    # saw are the same: every test program is compiled with it.
    target_compile_options(varmora_test_pch PRIVATE -pthread)
  endif()
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} REUSE_FROM varmora_test_pch)
  # In the GUI tests, tree nodes, GValues and GObject instances come from malloc rather than
  # GSlice, so that AddressSanitizer sees a freed tree node read again or a read beyond an
  # instance.
  set(environment "")
  if(ARG_LABEL STREQUAL "gui")
    set(environment ENVIRONMENT G_SLICE=always-malloc)
  endif()
  # Listing a test program's cases runs it once; on a loaded 2-core machine a GUI test program
  # can take far longer than the default 5 s to start.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${ARG_PREFIX}"
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${environment})
  # Once CTest has listed the cases, each gets its slot and cost (VarmoraTestSchedule.cmake).
  set(schedule "${CMAKE_CURRENT_BINARY_DIR}/${name}_schedule.cmake")
  file(WRITE "${schedule}"
    "include(\"${VARMORA_TEST_SCHEDULE}\")\nvarmora_schedule_tests(${name}_TESTS)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${schedule}")
endfunction()

# The tests registered with add_test itself (not GoogleTest programs) under DIR, into OUT.
function(varmora_registered_tests dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY TESTS)
  get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    varmora_registered_tests("${subdirectory}" below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gives the tests registered with add_test under the current folder their slots and costs. A
# test's properties can only be set after CTest has read it, so this is done from a folder of
# its own that CTest reads after every other: call it once every test is registered.
function(varmora_schedule_registered_tests)
  varmora_registered_tests("${CMAKE_CURRENT_SOURCE_DIR}" registered)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/registered_tests_schedule.cmake")
  set(text "include(\"${VARMORA_TEST_SCHEDULE}\")\nset(varmora_registered_tests\n")
  foreach(test IN LISTS registered)
    string(APPEND text "  [==[${test}]==]\n")
  endforeach()
  string(APPEND text ")\nvarmora_schedule_tests(varmora_registered_tests)\n")
  file(WRITE "${script}" "${text}")
  add_subdirectory("${PROJECT_SOURCE_DIR}/cmake/test_schedule"
                   "${CMAKE_CURRENT_BINARY_DIR}/test_schedule")
  set_property(DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/test_schedule"
               APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
