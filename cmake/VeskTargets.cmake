# Warnings in our own code only; errors only where CI and developers ask (VESK_WERROR=ON), so
# that a user's build with any build type or compiler never fails on a warning.
option(VESK_WERROR "Treat warnings in the project's own code as errors" OFF)
set(VESK_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(VESK_WERROR)
  list(APPEND VESK_WARNINGS -Werror)
endif()
if(VESK_SANITIZE)
  # Sanitizer instrumentation makes GCC's flow analysis report false uses in inlined library code.
  list(APPEND VESK_WARNINGS -Wno-maybe-uninitialized)
endif()

# Test code itself needs less than the code it tests: line tables only where the build carries
# debug information, and no optimisation under the sanitizers (the libraries keep their flags).
# Both roughly halve the time the test files take to compile.
if(VESK_SANITIZE)
  set(VESK_TEST_CODE_OPTIONS -O0)
else()
  set(VESK_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# vesk_add_library(name SOURCES... [DEPENDS targets...])
function(vesk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PUBLIC vesk_juce ${ARG_DEPENDS})
endfunction()

# vesk_add_test(name SOURCES... [DEPENDS targets...] [SERIAL] [WINDOW_CASES filter]): one GoogleTest
# executable in a folder of its own (the trace log lands beside it). Each test runs in its own
# process with a fresh HOME; SERIAL keeps the executable's tests from running at the same time, for
# tests that read the shared trace log. Its tests carry the label "unit": they need no display.
# WINDOW_CASES names (as a GoogleTest filter) the cases that open real windows: they are left out
# here and registered once, under a virtual display, by the caller. The target vesk_unit_tests
# builds every such executable.
function(vesk_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "WINDOW_CASES" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS} ${VESK_TEST_CODE_OPTIONS})
  target_link_libraries(${name} PRIVATE vesk_test_support ${ARG_DEPENDS})
  target_precompile_headers(${name} REUSE_FROM vesk_test_support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/${name}")
  if(NOT TARGET vesk_unit_tests)
    add_custom_target(vesk_unit_tests)
  endif()
  add_dependencies(vesk_unit_tests ${name})
  set(props TIMEOUT 300 LABELS unit)
  if(ARG_SERIAL)
    list(APPEND props RESOURCE_LOCK ${name})
  endif()
  set(filter)
  if(ARG_WINDOW_CASES)
    set(filter TEST_FILTER "-${ARG_WINDOW_CASES}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${props})
endfunction()
