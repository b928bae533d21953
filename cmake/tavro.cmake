# Shared build rules. Every library, test suite, fuzz target and benchmark goes through one of
# these functions so that warnings, sanitizers and test registration stay the same everywhere.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(TAVRO_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# g++ 12 pairs Asio's coroutine-frame allocator (aligned_alloc) with the frame's operator delete
# and warns at every coroutine it inlines; a false positive in Asio's headers, not in our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND TAVRO_WARNINGS -Wno-mismatched-new-delete)
endif()

add_library(tavro_options INTERFACE)
target_compile_options(tavro_options INTERFACE ${TAVRO_WARNINGS})
# Standalone Asio, without Boost; coroutines are part of C++20 and on in C++23 already.
# ASIO_HAS_STD_ALIGNED_ALLOC: Asio otherwise decides it from a libstdc++ macro that exists only
# once a standard header is included, so translation units that include Asio first would pair
# operator new with free() in Asio's inline allocator (an ODR split that corrupts the heap).
target_compile_definitions(tavro_options INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                   ASIO_HAS_STD_ALIGNED_ALLOC=1)
if(TAVRO_SANITIZE)
  target_compile_options(tavro_options INTERFACE -fsanitize=address,undefined
                                                 -fno-sanitize-recover=undefined
                                                 -fno-omit-frame-pointer)
  target_link_options(tavro_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRO_FUZZ)
  # clang 16 has what libstdc++ 12's <expected> needs but does not announce it yet.
  target_compile_options(tavro_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                 -fno-omit-frame-pointer
                                                 -Wno-builtin-macro-redefined -U__cpp_concepts
                                                 -D__cpp_concepts=202002L)
  # Asio does not detect clang's coroutine support when it builds against libstdc++.
  target_compile_definitions(tavro_options INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
  # Asio 1.22 looks for coroutines only in libc++'s <experimental/coroutine> under clang; with
  # libstdc++ they are in <coroutine>.
  target_compile_definitions(tavro_options INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
  target_link_options(tavro_options INTERFACE -fsanitize=address,undefined)
endif()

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

# tavro_test_dirs(<prefix> DIR <tests-root> DEPS ...): one GoogleTest executable per folder
# below DIR that holds .cpp files (but support/ and folders with a CMakeLists.txt of their own),
# registered with CTest. Fixtures sit beside the tests and the
# executables run with the folder as working directory, so tests open fixtures by plain name.
function(tavro_test_dirs prefix)
  if(NOT TAVRO_TESTS OR TAVRO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${ARG_DIR}/*)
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
    target_include_directories(${target} PRIVATE ${child} ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock
                                            GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE TAVRO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${target} WORKING_DIRECTORY ${child} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS unit)
  endforeach()
endfunction()

# tavro_fuzz(<name> SOURCE <file> CORPUS <seed-dir> DEPS ...): a libFuzzer target, registered
# as a short CTest run over a scratch copy of its seed corpus, so a regression fails the suite.
set(TAVRO_FUZZ_SECONDS 10 CACHE STRING "How long each fuzz target runs in the test suite")
function(tavro_fuzz name)
  if(NOT TAVRO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz-run $<TARGET_FILE:${name}> ${ARG_CORPUS}
                   ${TAVRO_FUZZ_SECONDS})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()

# tavro_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable under bench/.
function(tavro_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
