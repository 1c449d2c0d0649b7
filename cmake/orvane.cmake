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
