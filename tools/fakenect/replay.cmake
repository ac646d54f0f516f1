# Replay mode of the driver (recordings on disk), and the driver as a drop-in shared library
# with libfreenect's soname: LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/replay/lib runs the unchanged
# program on a recording named by FAKENECT_PATH.
add_library(fakenect_replay STATIC replay.cpp)
target_include_directories(fakenect_replay PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fakenect_replay PUBLIC fakenect recording)
set_target_properties(fakenect_replay PROPERTIES POSITION_INDEPENDENT_CODE ON)
kf_warnings(fakenect_replay)

add_library(freenect_replay SHARED
  replay_env.cpp
  replay.cpp
)
# Every libfreenect function of the driver is exported, used by this library or not.
target_link_libraries(freenect_replay PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,fakenect>" recording
                                              Threads::Threads)
set_target_properties(freenect_replay PROPERTIES
  OUTPUT_NAME freenect VERSION 0.5.3 SOVERSION 0.5
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/replay/lib)
target_link_options(freenect_replay PRIVATE -Wl,--no-undefined
                    -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/libfreenect.map)
set_property(TARGET freenect_replay APPEND PROPERTY LINK_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/libfreenect.map)
kf_warnings(freenect_replay)
