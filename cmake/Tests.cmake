# Registration of test programs with ctest, and the building of those that run the real
# program. Every test carries the label of the module it tests, which is the name of its
# folder under tests/ (ctest -L ofxKinect runs the sensor connection's tests).

# The program part of kf_add_gtests and kf_add_window_test. With SOURCES it builds the
# GoogleTest program <target> from them, with our warnings, linked with LIBRARIES and
# GoogleTest's main (NO_MAIN: GoogleTest alone, the program has its own main); DEFINITIONS
# are its compile definitions, DEPENDS the targets it runs, built before it. Without
# SOURCES the program exists already (registered a second time, or built by hand).
macro(kf_test_program target)
  cmake_parse_arguments(PROGRAM "NO_MAIN" "" "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS" ${ARGN})
  if(PROGRAM_SOURCES)
    add_executable(${target} ${PROGRAM_SOURCES})
    if(PROGRAM_NO_MAIN)
      target_link_libraries(${target} PRIVATE ${PROGRAM_LIBRARIES} GTest::gtest)
    else()
      target_link_libraries(${target} PRIVATE ${PROGRAM_LIBRARIES} GTest::gtest_main)
    endif()
    if(PROGRAM_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${PROGRAM_DEFINITIONS})
    endif()
    if(PROGRAM_DEPENDS)
      add_dependencies(${target} ${PROGRAM_DEPENDS})
    endif()
  elseif(PROGRAM_LIBRARIES OR PROGRAM_DEFINITIONS OR PROGRAM_DEPENDS OR PROGRAM_NO_MAIN)
    message(FATAL_ERROR "${target}: LIBRARIES, DEFINITIONS, DEPENDS and NO_MAIN need SOURCES")
  endif()
endmacro()

# kf_add_gtests(<target> [SOURCES <file>... [LIBRARIES <lib>...] [DEFINITIONS <def>...]
#               [DEPENDS <target>...] [NO_MAIN]] [WORKING_DIRECTORY <dir>]
#               [ENVIRONMENT <VAR=value>])
# Registers every case of a GoogleTest program as a test of its own, run with that one
# variable set; with SOURCES, builds the program first (kf_test_program above).
function(kf_add_gtests target)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY;ENVIRONMENT" "" ${ARGN})
  kf_test_program(${target} ${ARG_UNPARSED_ARGUMENTS})
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(properties LABELS ${module})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  gtest_discover_tests(${target} WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
                       PROPERTIES ${properties} DISCOVERY_TIMEOUT 60)
endfunction()

# kf_add_test_helper(<target> SOURCES <file>... [LIBRARIES <lib>...] [DEFINITIONS <def>...])
# A program the tests start (a probe, a stand-in X client), built with our warnings; not a
# test of its own.
function(kf_add_test_helper target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
endfunction()

# kf_add_window_test(<target> [SOURCES <file>... [LIBRARIES ...] [DEFINITIONS ...]
#                    [DEPENDS ...] [NO_MAIN]] [TIMEOUT <seconds>] [NAME <test name>]
#                    [ENVIRONMENT <VAR=value>...])
# Registers a test program that opens windows as one test (with SOURCES, building it first
# as kf_add_gtests does): it runs under its own Xvfb with
# Mesa's software GL, labelled with its module and "window". NAME (default: the target's) and
# ENVIRONMENT let one program run a second time in other settings. Under AddressSanitizer,
# leak detection is off for it: the Mesa driver is unloaded before LeakSanitizer runs, so the
# driver's own allocations show up as leaks from an unknown module. Memory errors are still
# caught there, and leaks of our own code by the tests without a window.
function(kf_add_window_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT;NAME" "ENVIRONMENT" ${ARGN})
  kf_test_program(${target} ${ARG_UNPARSED_ARGUMENTS})
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh $<TARGET_FILE:${target}>)
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS ${module})
  if(ARG_TIMEOUT)
    set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_ENVIRONMENT)
    set_property(TEST ${ARG_NAME} APPEND PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
  kf_window_test_properties(${ARG_NAME})
endfunction()

# kf_window_test_properties(<test>)
# What every test that opens windows has besides its module's label: the "window" label, and
# under AddressSanitizer no leak check, for the reason given above. Tests registered by hand,
# such as scripts that start the real program under tests/xvfb-run.sh, call it themselves.
function(kf_window_test_properties test)
  set_property(TEST ${test} APPEND PROPERTY LABELS window)
  if(KF_SANITIZE_ADDRESS)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endfunction()

# kf_add_program_test(<target> <source> DRIVER <library target> [LIBRARIES <library>...])
# Builds a GoogleTest program that runs the real program as a child process, after the
# program and the driver library it runs on: freenect_replay (REPLAY_LIB_DIR, its folder) or
# usb_kinect (USB_KINECT_LIB_DIR). Also defined: KINECT_FACES, DEMO_DIR, and XDOTOOL and
# IMPORT as the caller found them. Registering it with ctest is left to the caller.
function(kf_add_program_test target source)
  cmake_parse_arguments(ARG "" "DRIVER" "LIBRARIES" ${ARGN})
  if(ARG_DRIVER STREQUAL "freenect_replay")
    set(driver_dir REPLAY_LIB_DIR)
  elseif(ARG_DRIVER STREQUAL "usb_kinect")
    set(driver_dir USB_KINECT_LIB_DIR)
  else()
    message(FATAL_ERROR "kf_add_program_test(${target}): DRIVER freenect_replay or usb_kinect")
  endif()
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE testSupport ${ARG_LIBRARIES} GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KINECT_FACES="$<TARGET_FILE:kinectFaces>"
    ${driver_dir}="$<TARGET_FILE_DIR:${ARG_DRIVER}>"
    DEMO_DIR="${CMAKE_SOURCE_DIR}/.cache/demo"
    XDOTOOL="${XDOTOOL}"
    IMPORT="${IMPORT}")
  add_dependencies(${target} kinectFaces ${ARG_DRIVER})
endfunction()
