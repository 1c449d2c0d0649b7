# orvane_library(<name> DEPS <libs...> [PRIVATE_DEPS <libs...>] [TEST_DEPS <libs...>])
#   Builds orvane-<name> as a static library from src/*.cpp with public headers in
#   include/, one test program orvane-<name>-tests from tests/*.cpp (label "unit"), and, when
#   tests/env/ holds cases, orvane-<name>-env-tests: cases that read the environment or process-wide
#   values set once, kept in a program of their own so that no other case sets those values first.
#   Test programs build at -O1: they are compiled far more often than they run long.
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(target orvane-${name})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ORVANE_BUILD_TESTS)
    foreach(kind IN ITEMS "" "env")
      if(kind)
        set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/${kind})
        set(program ${target}-${kind}-tests)
      else()
        set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        set(program ${target}-tests)
      endif()
      file(GLOB tests CONFIGURE_DEPENDS ${dir}/*.cpp)
      if(tests)
        add_executable(${program} ${tests})
        target_include_directories(${program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
        target_link_libraries(${program} PRIVATE ${target} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                              GTest::gmock GTest::gtest_main)
        target_compile_options(${program} PRIVATE -O1)
        gtest_discover_tests(${program} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
      endif()
    endforeach()
  endif()
endfunction()

# orvane_precompile_headers(<name> [HEADERS <headers...>])
#   Precompiled headers for orvane-<name> and its test programs of three files or more: the
#   standard headers nearly every file includes, fmt, and HEADERS (the library's own heavy ones);
#   the test programs add GoogleTest and nlohmann-json, which nearly every test reads with.
#   The tests build at -O1, so they cannot share the library's header: each target has its own.
#   Asio and nlohmann-json stay out of the libraries' headers: g++ instantiates every template that
#   their inline functions name in each file the header is forced into, which costs a file that
#   does not use them more than the parsing the header saves (socket_path.cpp: 14 s with, 6 s without).
set(ORVANE_COMMON_PCH <utility> <algorithm> <array> <chrono> <cmath> <cstdint> <functional> <map> <memory>
                      <mutex> <optional> <span> <string> <string_view> <unordered_map> <variant> <vector>
                      <fmt/format.h>)
function(orvane_precompile_headers name)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  target_precompile_headers(orvane-${name} PRIVATE ${ORVANE_COMMON_PCH} ${ARG_HEADERS})
  foreach(program IN ITEMS orvane-${name}-tests orvane-${name}-env-tests)
    if(TARGET ${program})
      # A header of its own costs about one file's parsing: not worth it for one or two files.
      get_target_property(program_sources ${program} SOURCES)
      list(LENGTH program_sources program_source_count)
      if(program_source_count LESS 3)
        continue()
      endif()
      target_precompile_headers(${program} PRIVATE ${ORVANE_COMMON_PCH} ${ARG_HEADERS} <nlohmann/json.hpp>
                                <gtest/gtest.h>)
    endif()
  endforeach()
endfunction()

# A test that runs a Python script of the tests with /usr/bin/python3 (Debian's python3-* modules).
# LABEL gui runs it under `scripts/with-xvfb`, a private X server.
#   orvane_script_test(NAME n LABEL gui|e2e SCRIPT path [TIMEOUT s] [ARGS ...])
function(orvane_script_test)
  cmake_parse_arguments(T "" "NAME;LABEL;SCRIPT;TIMEOUT" "ARGS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(command /usr/bin/python3 ${T_SCRIPT} ${T_ARGS})
  if(T_LABEL STREQUAL "gui")
    list(PREPEND command ${PROJECT_SOURCE_DIR}/scripts/with-xvfb)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${command})
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# Most files name their log target `kTarget` in an anonymous namespace. In a unity batch those
# would meet, and a file in an inner namespace would see its neighbour's target before its own, so
# each file's `kTarget` is spelt with the file's own unity id (the sources stay as they are).
set(ORVANE_UNITY_CODE_BEFORE_INCLUDE [=[#ifndef kTarget
#define ORVANE_UNITY_CAT2(a, b) a##b
#define ORVANE_UNITY_CAT(a, b) ORVANE_UNITY_CAT2(a, b)
#define kTarget ORVANE_UNITY_CAT(kTarget_, ORVANE_UNITY_ID)
#endif]=])
function(orvane_unity_file_names dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "${ORVANE_UNITY_CODE_BEFORE_INCLUDE}")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    orvane_unity_file_names(${subdir})
  endforeach()
endfunction()

# orvane_build_apart(<sources...>)
#   Keeps sources out of their target's unity batches: each defines a helper whose name and
#   arguments a neighbour's helper shares, so together they would clash or pick the other's.
function(orvane_build_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
