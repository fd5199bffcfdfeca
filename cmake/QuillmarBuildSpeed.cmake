# What keeps a cold build cheap: unity batches for the core and GUI libraries and the test
# programs, so the headers and the template code they share are compiled once per batch
# instead of once per file. Switch them off to check that every file still includes what
# it uses, or to rebuild single files while working on them:
#   cmake -DQUILLMAR_UNITY=OFF ...
option(QUILLMAR_UNITY "Compile the core and GUI libraries and the test programs in unity batches" ON)
# Files per batch: larger batches save more CPU on a cold build, smaller ones rebuild less
# after a change to one file. Two core test batches of 8 took 26.7 s of CPU, the same 16
# files in one batch 21.1 s; two GUI model batches 32.9 s against 27.7 s.
set(QUILLMAR_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")
# The GUI's files each read up to 170,000 lines of headers (Dear ImGui, the style floor, the
# window's state), which cost more than the file itself, so their batches are larger: two
# batches of 16 of the application floor took 59.9 s of CPU, the same 32 files in one 40.0 s.
set(QUILLMAR_GUI_UNITY_BATCH_SIZE 32 CACHE STRING "Source files per unity batch of the GUI libraries")
# The GUI test program's batches are larger still: at -Og a GUI test batch spends most of
# its time parsing and instantiating the headers it shares (GoogleTest, the window's state,
# the frame harness): 48 of its files took 67 s in one batch and 93 s in two batches of 24.
# Its 240 files took 360 s of CPU in five batches of 48 and about 280 s in three of 80,
# for 4.9 GB of compiler memory per batch instead of 4.5 GB.
set(QUILLMAR_GUI_TEST_UNITY_BATCH_SIZE 80 CACHE STRING "Source files per unity batch of the GUI test program")
# The core test program is the largest compile of all (a fifth of a cold build's CPU), and
# its batches share GoogleTest's and the fixtures' templates as well as their headers:
# its 291 files took 353 s of CPU in ten batches of 32 and about 313 s in six of 49
# (2.7 GB of compiler memory each).
set(QUILLMAR_CORE_TEST_UNITY_BATCH_SIZE 49 CACHE STRING "Source files per unity batch of the core test program")
# The largest batches need up to 5 GB of memory each; a build with as many jobs as cores on
# a machine with less memory than that per core would swap or be killed, so those batches
# share a pool of one job per 5.5 GB of the machine's memory (Ninja only; others ignore it).
cmake_host_system_information(RESULT QUILLMAR_HOST_MEMORY_MB QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR QUILLMAR_LARGE_BATCH_JOBS "${QUILLMAR_HOST_MEMORY_MB} / 5500")
if(QUILLMAR_LARGE_BATCH_JOBS LESS 1)
  set(QUILLMAR_LARGE_BATCH_JOBS 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS quillmar_large_batches=${QUILLMAR_LARGE_BATCH_JOBS})
function(quillmar_large_batches target)
  set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE quillmar_large_batches)
endfunction()
# GCC collects its garbage each time its heap has doubled; a large batch holds a large heap
# and spent a tenth of its time collecting. Collecting when the heap has grown fourfold
# saves most of that (a GUI batch: 28 s of CPU down to 25 s) for about a fifth more peak
# memory per compile. The code generated is the same. Empty: GCC's own setting.
set(QUILLMAR_GCC_GC_EXPAND 300 CACHE STRING "GCC's ggc-min-expand (percent heap growth between collections)")
if(QUILLMAR_GCC_GC_EXPAND AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=${QUILLMAR_GCC_GC_EXPAND})
endif()
# The test programs' own code is compiled with -Og: a test body is thin glue around calls
# into the core, which keeps the build type's flags, and GoogleTest's macros make large
# functions that cost several times more to optimise at -O2 (and to track variables through
# for the debugger) than to parse. -Og compiles a test batch in about 60% of the time of
# -O2 and runs the tests about as fast; -O0 compiles faster still but was found to make
# the test programs start slower and their heavier tests run longer, which cost more than
# it saved (the core test program aside, below).
# Debug information and NDEBUG stay as the build type sets them. The test support library
# keeps the build type's flags: the benchmarks link its fixtures, and their figures must
# not depend on how the tests are compiled. Empty: the tests compile like the code.
set(QUILLMAR_TEST_CODE_FLAGS "-Og -g1" CACHE STRING "Extra compile flags of the test programs' own code")
# The core test program's own code is the exception, at -O0: its batches are test bodies and
# fixtures around calls into the core, and GCC spent most of a batch optimising and
# generating them. One batch of 32 files took 81 s of CPU at -Og and 51 s at -O0 (later,
# another batch 48 s at -Og and 46 s at -O0); its 270 tests then used about 3 s more CPU.
# The program's suites took 301 s added up at -Og, 334 s and 448 s in two runs at -O0
# (ctest -j6 on a shared machine; 48 s more taking each suite's faster run).
# A GUI test batch once compiled an eighth faster at -O0 (138 s against 157 s at -Og) and
# later a tenth slower (99 s against 88 s), for twice the object size either time, so the
# GUI tests stay at -Og. Empty: the core tests take QUILLMAR_TEST_CODE_FLAGS.
set(QUILLMAR_CORE_TEST_CODE_FLAGS "-O0 -g1" CACHE STRING "Extra compile flags of the core test program's own code")
# `flags` after the target: the flags to use instead of QUILLMAR_TEST_CODE_FLAGS.
function(quillmar_test_code_flags target)
  set(chosen "${QUILLMAR_TEST_CODE_FLAGS}")
  if(ARGC GREATER 1)
    set(chosen "${ARGV1}")
  endif()
  if(chosen)
    separate_arguments(flags UNIX_COMMAND "${chosen}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()
# Precompiled headers are off: with GCC 12 a header of the standard library, fmt, json and
# GoogleTest is 100-190 MB, and loading it costs every file more than parsing the headers
# (a cold build took 30% more CPU with it than with unity batches alone, and 25% more
# than plain files without either). Worth trying again with a compiler whose precompiled
# headers load lazily (clang).
option(QUILLMAR_PCH "Precompiled headers for the core libraries and the test programs" OFF)

# Headers nearly every core file reads: the standard library, fmt, nlohmann/json and the
# ground floor's Result. Only headers that rarely change belong here, since a change to
# one rebuilds every file that uses the precompiled header.
set(QUILLMAR_CORE_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <compare> <condition_variable> <cstddef> <cstdint>
  <cstring> <deque> <exception> <expected> <filesystem> <functional> <limits> <map>
  <memory> <mutex> <optional> <set> <span> <string> <string_view> <system_error>
  <type_traits> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  [["core/base/result.h"]])

# The test programs add GoogleTest and GoogleMock.
set(QUILLMAR_TEST_PCH_HEADERS
  ${QUILLMAR_CORE_PCH_HEADERS}
  <fstream> <sstream> <thread>
  <gtest/gtest.h> <gmock/gmock.h>)

# Gives `target` the precompiled header `owner` builds, or builds it when `target` is the
# owner. The owner and its users must compile with the same definitions and options.
function(quillmar_precompiled_headers target owner)
  if(NOT QUILLMAR_PCH)
    return()
  endif()
  if(target STREQUAL owner)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  else()
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# Compiles `target` in unity batches of QUILLMAR_UNITY_BATCH_SIZE sources (or BATCH_SIZE).
# Sources that cannot share a batch (clashing file-local names) are listed after SKIP and
# stay on their own.
function(quillmar_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "SKIP" ${ARGN})
  if(NOT QUILLMAR_UNITY)
    return()
  endif()
  if(NOT ARG_BATCH_SIZE)
    set(ARG_BATCH_SIZE ${QUILLMAR_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${ARG_BATCH_SIZE})
  if(ARG_SKIP)
    set_source_files_properties(${ARG_SKIP} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
