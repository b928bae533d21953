# Shared build rules. Every library, test suite, fuzz target and benchmark goes through one of
# these functions so that warnings, sanitizers, precompiled headers and test registration stay the
# same everywhere, and a new library or suite needs no edit here.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)

# ---- options every target compiles with -------------------------------------------------------
# One compiler for what ships and what is tested: clang 16, in both trees (CMakePresets.json).
# g++ 12 miscompiles coroutines this code relies on: it destroys some temporaries of a co_await
# expression twice (a program of the updater's install job's shape, a capturing lambda handed to
# rt::blocking inside the co_await, double-frees under g++ 12 -O3 and runs clean under clang 16).
# docs/architecture.md, "One compiler", has the measurements behind the choice.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "Tavro Mox is built with clang 16 (clang++-16, installed by scripts/setup); "
                      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} is not supported. "
                      "Use the presets: scripts/build release, or scripts/build test.")
endif()
# -Wno-missing-field-initializers: the tables of cases and the option structs leave trailing
# members out on purpose (`Row{"what", env}`), which C++ value-initialises; clang warns at each.
set(TAVRO_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

add_library(tavro_options INTERFACE)
target_compile_options(tavro_options INTERFACE ${TAVRO_WARNINGS})
# -pthread on every target alike (RE2 and libsecret ask for it): a precompiled header is used
# only with the options it was made with.
target_compile_options(tavro_options INTERFACE -pthread)
# Standalone Asio, without Boost; coroutines are part of C++20 and on in C++23 already.
# ASIO_HAS_STD_ALIGNED_ALLOC: Asio otherwise decides it from a libstdc++ macro that exists only
# once a standard header is included, so translation units that include Asio first would pair
# operator new with free() in Asio's inline allocator (an ODR split that corrupts the heap).
target_compile_definitions(tavro_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                   ASIO_HAS_STD_ALIGNED_ALLOC=1)
# ASIO_DISABLE_THREAD_KEYWORD_EXTENSION: Asio's thread-locals (the worker's cache of small blocks
# that coroutine frames and handlers come from, the strand and scheduler call stacks) are then
# read through pthread_getspecific, a call the optimiser cannot move, instead of `__thread`
# variables. clang 16 at -O3 takes a thread-local's address as fixed for a whole coroutine: a
# task that awaits in a loop kept the address of the first worker's cache in its frame and, once
# resumed on another worker, allocated and freed its frames in that worker's cache while that
# worker used it too. Two frames got one block and the heap broke (bench/probe, bench/mcp).
target_compile_definitions(tavro_options INTERFACE ASIO_DISABLE_THREAD_KEYWORD_EXTENSION)
# clang 16 against libstdc++ 12. clang 16 has what libstdc++ 12's <expected> needs but does not
# announce it yet: the macro is redefined on purpose (-Wbuiltin-macro-redefined would say so).
target_compile_options(tavro_options INTERFACE -Wno-builtin-macro-redefined -U__cpp_concepts
                                               -D__cpp_concepts=202002L)
# Asio 1.22 looks for coroutines only in libc++'s <experimental/coroutine> under clang; with
# libstdc++ they are in <coroutine>.
target_compile_definitions(tavro_options INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
if(TAVRO_SANITIZE)
  target_compile_options(tavro_options INTERFACE -fsanitize=address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
  target_link_options(tavro_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRO_FUZZ AND NOT TAVRO_SANITIZE)
  message(FATAL_ERROR "TAVRO_FUZZ needs TAVRO_SANITIZE (the fuzz targets run under "
                      "AddressSanitizer and UndefinedBehaviorSanitizer)")
endif()

# tavro_fuzz_coverage(<target>): in a tree with the fuzz targets, libFuzzer's coverage for the
# code of <target>. The libraries and the fuzz targets have it; the suites, which only call that
# code, need none.
function(tavro_fuzz_coverage target)
  if(TAVRO_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# ---- precompiled headers ---------------------------------------------------------------------
# The standard and third-party headers that reach most translation units (Asio through the
# runtime's headers, fmt, nlohmann-json; GoogleTest in the suites) are compiled once per tree:
# into tavro_pch for libraries, fuzz targets and benchmarks, into tavro_test_pch for the suites
# and their support code. A precompiled header is used only with the compile options it was made
# with, so there is one per kind of target and every target of that kind reuses it
# (REUSE_FROM). Only headers from outside the repository belong here: a change to one of ours
# must not recompile translation units that do not include it.
set(TAVRO_PCH_HEADERS
    <algorithm> <array> <chrono> <cstddef> <cstdint> <expected> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <span> <string> <string_view> <unordered_map> <utility> <variant>
    <vector>
    <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/cancellation_signal.hpp>
    <asio/error.hpp> <asio/io_context.hpp> <asio/post.hpp> <asio/use_awaitable.hpp>
    <fmt/format.h> <nlohmann/json.hpp>)
set(TAVRO_TEST_PCH_HEADERS ${TAVRO_PCH_HEADERS} <gtest/gtest.h>)

# tavro_use_pch(<target> CODE|SUITE): <target> compiles with the precompiled header of its kind
# (and so against the libraries whose headers it holds).
function(tavro_use_pch target kind)
  set(deps fmt::fmt nlohmann_json::nlohmann_json)
  if(kind STREQUAL "SUITE")
    set(pch tavro_test_pch)
    set(headers ${TAVRO_TEST_PCH_HEADERS})
    list(APPEND deps GTest::gtest)
  else()
    set(pch tavro_pch)
    set(headers ${TAVRO_PCH_HEADERS})
  endif()
  if(NOT TARGET ${pch})
    # An object library of one empty source that owns the header, made with the options of the
    # targets that reuse it.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${pch}.cpp CONTENT "")
    add_library(${pch} OBJECT ${CMAKE_BINARY_DIR}/${pch}.cpp)
    target_link_libraries(${pch} PRIVATE tavro_options ${deps})
    target_precompile_headers(${pch} PRIVATE ${headers})
    # No build time inside the header, so that ccache can reuse the compiles that use it.
    target_compile_options(${pch} PRIVATE -Xclang -fno-pch-timestamp)
    if(kind STREQUAL "SUITE")
      target_compile_options(${pch} PRIVATE ${TAVRO_SUITE_OPTIONS})
    else()
      tavro_fuzz_coverage(${pch})
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ${deps})
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# ---- libraries --------------------------------------------------------------------------------

# tavro_library(<name> DIR <src-root> [FOLDERS ...] [INCLUDE <root>] [DEPS ...] [EXCLUDE ...]): a
# static library of every .cpp below DIR (only below its FOLDERS, when given) but the EXCLUDE
# ones (paths relative to DIR). Headers sit beside their sources; the include root is DIR unless
# INCLUDE names another, so includes read "tavro/...".
function(tavro_library name)
  cmake_parse_arguments(ARG "" "DIR;INCLUDE" "DEPS;EXCLUDE;FOLDERS" ${ARGN})
  if(NOT ARG_INCLUDE)
    set(ARG_INCLUDE ${ARG_DIR})
  endif()
  if(ARG_FOLDERS)
    set(sources)
    foreach(folder ${ARG_FOLDERS})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARG_DIR}/${folder}/*.cpp)
      list(APPEND sources ${found})
    endforeach()
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  endif()
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${ARG_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    # A library of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDE})
    target_link_libraries(${name} INTERFACE tavro_options ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${name} PUBLIC tavro_options ${ARG_DEPS})
  tavro_fuzz_coverage(${name})
  tavro_use_pch(${name} CODE)
endfunction()

# tavro_generated_code(<name> FOR <target> SOURCES <source>... [USES <library>...]): compiles
# sources that the build itself writes (tables of embedded files) into the object library <name>,
# whose objects go into <target>. A build step that writes a source waits for every library the
# target that owns it links; as a source of a library high up, it would hold that library back,
# and every suite above it, until all below were built, where the step needs none of them. <name>
# links nothing: it reads only the header folders of the USES libraries (no build order comes with
# them), so its steps run as soon as their own inputs are there.
function(tavro_generated_code name)
  cmake_parse_arguments(ARG "" "FOR" "SOURCES;USES" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  foreach(used ${ARG_USES})
    target_include_directories(
      ${name} PRIVATE $<TARGET_PROPERTY:${used},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${name} PRIVATE tavro_options)
  # Compiled as library code is, so that the library's precompiled header serves it.
  tavro_fuzz_coverage(${name})
  tavro_use_pch(${name} CODE)
  target_sources(${ARG_FOR} PRIVATE $<TARGET_OBJECTS:${name}>)
endfunction()

# ---- test suites ------------------------------------------------------------------------------

# The suites' own code (test bodies, fixtures, tests/support) is compiled without optimisation:
# it runs once per test, while optimising it cost most of the test tree's build. The code under
# test keeps the tree's level (-O1 in the test tree), as do the fuzz targets.
set(TAVRO_SUITE_OPTIONS -O0 CACHE STRING "Compile options of the test suites' own code")

# tavro_suite_code(<target>): <target> is code only the suites run (a suite, a support library).
function(tavro_suite_code target)
  target_compile_options(${target} PRIVATE ${TAVRO_SUITE_OPTIONS})
  tavro_use_pch(${target} SUITE)
endfunction()

# tavro_test_support(<name> AS <folder> HEADERS <file>... SOURCES <file>... DEPS ...): the
# helpers that the suites of one tree share, as the library <name>. Suites include a helper by
# name, "<folder>/<file>", wherever it sits: the include root is a folder of the build tree that
# holds <folder> with a link to each of HEADERS. The SOURCES are compiled once, into the library,
# as suite code; a tree without suites (the release tree, whose benchmarks use a few helpers)
# builds the library only for the targets that link it.
function(tavro_test_support name)
  cmake_parse_arguments(ARG "" "AS" "HEADERS;SOURCES;DEPS" ${ARGN})
  set(root ${CMAKE_CURRENT_BINARY_DIR}/include)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${ARG_AS})
  foreach(header ${ARG_HEADERS})
    get_filename_component(leaf ${header} NAME)
    if(EXISTS ${root}/${ARG_AS}/${leaf})
      message(FATAL_ERROR "two test helpers of ${name} are named ${leaf}")
    endif()
    file(CREATE_LINK ${header} ${root}/${ARG_AS}/${leaf} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC tavro_options ${ARG_DEPS})
  if(TAVRO_TESTS)
    tavro_suite_code(${name})
  else()
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    tavro_use_pch(${name} CODE)
  endif()
endfunction()

# tavro_layer(<name> FOLDERS ... DEPS ... [EXCLUDE ...]): one layer of the application, the
# library of every source below its folders of src/. Its include root is a folder of the build
# tree holding only links to those folders, so a layer's sources see their own headers and those
# of the layers they depend on (include roots travel with DEPS), and an include of a layer above
# fails to compile.
function(tavro_layer name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS;EXCLUDE" ${ARGN})
  set(root ${CMAKE_CURRENT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARG_FOLDERS})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  tavro_library(${name} DIR ${CMAKE_CURRENT_SOURCE_DIR} FOLDERS ${ARG_FOLDERS} INCLUDE ${root}
                DEPS ${ARG_DEPS} EXCLUDE ${ARG_EXCLUDE})
endfunction()

# CTest starts the tests of a run in the order of their COST, dearest first. A fresh tree has no
# timings of its own yet (it keeps them in Testing/Temporary/CTestCostData.txt), so without a
# COST the suites that run longest, most of them declared last, would start last and run on
# alone at the end while the other cores idle. Those tests are given their rough length in
# seconds; every other test costs 0.
set(TAVRO_SLOW_TEST_COST 10)

# tavro_test_dirs(<prefix> DIR <tests-root> DEPS ... [FOLDERS <folder>...] [DISPLAY]
# [SLOW <folder>...] [SHIPPED <folder>... SHIPPED_ENV <var=value>...]): one GoogleTest executable
# per folder below DIR that holds .cpp files (but support/ and folders with a CMakeLists.txt of
# their own; only the FOLDERS, when given, so that suites of one tests root can link different
# libraries), registered with CTest as one test, <prefix>_<folder>, that runs every case of the
# executable in one process. It links DEPS, or the libraries of the variable <prefix>_<folder>_DEPS
# where the caller set one (a suite links the layer it tests). Fixtures sit beside the tests and
# the executables run with the folder as working directory, so tests open fixtures by plain name.
# DISPLAY runs them on a private X server. The cases of the SLOW folders run for many seconds
# each: each is a test of its own (<suite>.<case>), so that they run side by side. The DISPLAY
# suites and the SLOW folders run longest, so CTest starts them first (see TAVRO_SLOW_TEST_COST).
#
# The suites of the SHIPPED folders drive a program (the executable users get): they are
# registered a second time, as <prefix>_<folder>_shipped (a SLOW folder's cases as
# shipped.<suite>.<case>), with SHIPPED_ENV added to their environment, which names that program
# in place of the tree's own. <prefix>_<folder>_SHIPPED_FILTER, where set, is the GoogleTest
# filter of the cases that run against it (the suite's other cases do not use the program).
# Where TAVRO_SHIPPED_FIXTURE names a CTest fixture (the test that builds that program), they
# require it.
#
# One process per suite, not per case: a sanitized process costs a fifth of a CPU-second to start
# and end, and a window suite's case its own X server and web process besides, which made the
# per-case registration spend ten times the CPU the cases themselves need. The cases of a suite
# therefore share process-wide state and reset what they rely on. GoogleTest's output names every
# case and CTest prints it when the suite fails; GTEST_FILTER picks cases
# (`GTEST_FILTER='ClientTest.*' ctest --test-dir build/test -R mox_http`).
function(tavro_test_dirs prefix)
  if(NOT TAVRO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "DISPLAY" "DIR;LSAN_SUPPRESSIONS" "DEPS;SLOW;FOLDERS;SHIPPED;SHIPPED_ENV"
                        ${ARGN})
  if(ARG_FOLDERS)
    set(children)
    foreach(folder ${ARG_FOLDERS})
      if(NOT IS_DIRECTORY ${ARG_DIR}/${folder})
        message(FATAL_ERROR "tavro_test_dirs(${prefix}): ${ARG_DIR}/${folder} is not a folder")
      endif()
      list(APPEND children ${ARG_DIR}/${folder})
    endforeach()
  else()
    file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${ARG_DIR}/*)
  endif()
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${child})
      continue()
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${child}/*.cpp)
    if(NOT sources)
      continue()
    endif()
    get_filename_component(leaf ${child} NAME)
    # support/ is linked into the suites; a folder with a CMakeLists.txt of its own builds itself.
    if(leaf STREQUAL "support" OR EXISTS ${child}/CMakeLists.txt)
      continue()
    endif()
    set(target test_${prefix}_${leaf})
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${child})
    set(deps ${ARG_DEPS})
    if(DEFINED ${prefix}_${leaf}_DEPS)
      set(deps ${${prefix}_${leaf}_DEPS})
    endif()
    target_link_libraries(${target} PRIVATE ${deps} GTest::gtest GTest::gmock
                                            GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE TAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    tavro_suite_code(${target})
    set(launcher)
    if(ARG_LSAN_SUPPRESSIONS)
      # Leaks a system library keeps for the life of the process, named in a suppressions file.
      list(APPEND launcher env LSAN_OPTIONS=suppressions=${ARG_LSAN_SUPPRESSIONS})
    endif()
    if(ARG_DISPLAY)
      # Suites that open windows run on a private X server of their own.
      list(APPEND launcher ${CMAKE_SOURCE_DIR}/scripts/with-display)
    endif()
    if(launcher AND leaf IN_LIST ARG_SLOW)
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    endif()
    set(variants tree)
    if(leaf IN_LIST ARG_SHIPPED)
      list(APPEND variants shipped)
    endif()
    foreach(variant ${variants})
      set(name ${prefix}_${leaf})
      set(case_prefix "")
      set(environment "")
      set(filter "")
      set(fixture "")
      if(variant STREQUAL "shipped")
        set(name ${name}_shipped)
        set(case_prefix "shipped.")
        set(environment ${ARG_SHIPPED_ENV})
        set(filter ${${prefix}_${leaf}_SHIPPED_FILTER})
        set(fixture "${TAVRO_SHIPPED_FIXTURE}")
      endif()
      if(leaf IN_LIST ARG_SLOW)
        if(filter)
          message(FATAL_ERROR "${prefix}_${leaf}_SHIPPED_FILTER: the cases of a SLOW folder all run")
        endif()
        tavro_discover_cases(${target} ${child} "${case_prefix}" "${environment}"
                             "${${prefix}_${leaf}_LOCKED}" "${fixture}")
        continue()
      endif()
      set(cost 0)
      if(ARG_DISPLAY)
        set(cost ${TAVRO_SLOW_TEST_COST})
      endif()
      add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${target}>
               WORKING_DIRECTORY ${child})
      if(filter)
        list(APPEND environment GTEST_FILTER=${filter})
      endif()
      set_tests_properties(${name} PROPERTIES LABELS unit COST ${cost}
                                              ENVIRONMENT "${environment}")
      if(fixture)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${fixture})
      endif()
    endforeach()
  endforeach()
endfunction()

# tavro_discover_cases(<target> <dir> <name-prefix> <environment> <locked> <fixture>): each case
# of a SLOW suite as a test of its own, named <name-prefix><suite>.<case>, run in <dir> with
# <environment>. <locked> is a GoogleTest filter and a resource name: the cases the filter names
# hold that resource while they run, the others hold nothing. Every case requires <fixture>, when
# one is named.
function(tavro_discover_cases target dir name_prefix environment locked fixture)
  set(properties LABELS unit COST ${TAVRO_SLOW_TEST_COST})
  if(environment)
    list(APPEND properties ENVIRONMENT "${environment}")
  endif()
  if(fixture)
    list(APPEND properties FIXTURES_REQUIRED ${fixture})
  endif()
  set(options WORKING_DIRECTORY ${dir} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name_prefix}")
  if(NOT locked)
    gtest_discover_tests(${target} ${options} PROPERTIES ${properties})
    return()
  endif()
  list(GET locked 0 filter)
  list(GET locked 1 resource)
  gtest_discover_tests(${target} ${options} TEST_FILTER "-${filter}" PROPERTIES ${properties})
  gtest_discover_tests(${target} ${options} TEST_FILTER "${filter}"
                       PROPERTIES ${properties} RESOURCE_LOCK ${resource})
endfunction()

# ---- fuzz targets -----------------------------------------------------------------------------

# tavro_fuzz(<name> SOURCE <file> CORPUS <seed-dir> DEPS ...): a libFuzzer target, registered
# as a short CTest run (label "fuzz") over a scratch copy of its seed corpus, so a regression
# fails the suite. Built in a tree with TAVRO_FUZZ (the test tree), beside the suites, from the
# same library objects.
set(TAVRO_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz target runs in the test suite")
function(tavro_fuzz name)
  if(NOT TAVRO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tavro_fuzz_coverage(${name})
  tavro_use_pch(${name} CODE)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz-run $<TARGET_FILE:${name}> ${ARG_CORPUS}
                   ${TAVRO_FUZZ_SECONDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz COST ${TAVRO_FUZZ_SECONDS})
endfunction()

# ---- benchmarks -------------------------------------------------------------------------------

# tavro_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable under bench/.
function(tavro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tavro_use_pch(${name} CODE)
endfunction()
