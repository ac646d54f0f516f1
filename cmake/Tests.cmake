# Registration of test programs with ctest. Every test carries the label of the module it
# tests, which is the name of its folder under tests/ (ctest -L ofxKinect runs the sensor
# connection's tests).

# kf_add_gtests(<target> [WORKING_DIRECTORY <dir>])
# Registers every case of a GoogleTest program as a test of its own.
function(kf_add_gtests target)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "" ${ARGN})
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  gtest_discover_tests(${target} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
                       PROPERTIES LABELS ${module} DISCOVERY_TIMEOUT 60)
endfunction()

# kf_add_window_test(<target> [TIMEOUT <seconds>] [NAME <test name>]
#                    [ENVIRONMENT <VAR=value>...])
# Registers a test program that opens windows as one test: it runs under its own Xvfb with
# Mesa's software GL, labelled with its module and "window". NAME (default: the target's) and
# ENVIRONMENT let one program run a second time in other settings. Under AddressSanitizer,
# leak detection is off for it: the Mesa driver is unloaded before LeakSanitizer runs, so the
# driver's own allocations show up as leaks from an unknown module. Memory errors are still
# caught there, and leaks of our own code by the tests without a window.
function(kf_add_window_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT;NAME" "ENVIRONMENT" ${ARGN})
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh $<TARGET_FILE:${target}>)
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${module};window")
  if(ARG_TIMEOUT)
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_ENVIRONMENT)
    set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  if(KF_SANITIZE_ADDRESS)
    set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endfunction()
