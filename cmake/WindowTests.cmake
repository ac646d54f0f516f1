# kf_add_window_test(<target> LABELS <labels...> [TIMEOUT <seconds>])
# Registers a test program that opens windows: it runs under its own Xvfb with Mesa's software
# GL. Under AddressSanitizer, leak detection is off for it: the Mesa driver is unloaded before
# LeakSanitizer runs, so the driver's own allocations show up as leaks from an unknown module.
# Memory errors are still caught there, and leaks of our own code by the tests without a window.
function(kf_add_window_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  add_test(NAME ${target} COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh $<TARGET_FILE:${target}>)
  list(APPEND ARG_LABELS window)
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
  if(ARG_TIMEOUT)
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(KF_SANITIZE_ADDRESS)
    set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endfunction()
