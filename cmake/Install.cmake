# cmake --install to any prefix, and the Debian package (cpack -G DEB from the build folder).
#
# The program keeps its data-folder rule (the data folder is three directories above its own
# real directory), so it lives in a private folder laid out as the build tree is:
#   <prefix>/lib/kinectfaces/apps/kinectFaces/bin/kinectFaces   the program
#   <prefix>/lib/kinectfaces/data/haarcascade_frontalface_alt3.xml
#                                    a link to Debian's opencv-data cascade, which the build's
#                                    data folder holds a copy of
#   <prefix>/lib/kinectfaces/replay/lib/libfreenect.so.0.5      the replay library (--replay)
#   <prefix>/bin/kinectFaces         a relative link to the program: the kernel follows it to
#                                    the real file, whose directory the rule starts from
#   <prefix>/bin/kinect_recorder
#   <prefix>/share/man/man1/kinectFaces.1.gz, kinect_recorder.1.gz
# Relative links throughout, so a prefix may be moved as a whole.
set(KF_PRIVATE_DIR lib/kinectfaces)

install(TARGETS kinectFaces RUNTIME DESTINATION ${KF_PRIVATE_DIR}/apps/kinectFaces/bin)
install(TARGETS freenect_replay LIBRARY DESTINATION ${KF_PRIVATE_DIR}/replay/lib NAMELINK_SKIP)
install(TARGETS kinect_recorder RUNTIME DESTINATION bin)

# The cascade: the file Debian's opencv-data ships, which scripts/setup-data.sh copies into the
# build's data folder. The package depends on opencv-data and links to it.
find_file(KF_OPENCV_FACE_CASCADE haarcascade_frontalface_alt.xml
          PATHS /usr/share/opencv4/haarcascades ${OPENCV_PREFIX}/share/opencv4/haarcascades
          NO_DEFAULT_PATH)
if(NOT KF_OPENCV_FACE_CASCADE)
  message(WARNING "opencv-data's haarcascade_frontalface_alt.xml not found: "
                  "the installed program will have no face cascade")
  set(KF_OPENCV_FACE_CASCADE /usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml)
endif()

set(links ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${links})
file(CREATE_LINK ../${KF_PRIVATE_DIR}/apps/kinectFaces/bin/kinectFaces ${links}/kinectFaces
     SYMBOLIC)
file(CREATE_LINK ${KF_OPENCV_FACE_CASCADE} ${links}/haarcascade_frontalface_alt3.xml SYMBOLIC)
install(FILES ${links}/kinectFaces DESTINATION bin)
install(FILES ${links}/haarcascade_frontalface_alt3.xml DESTINATION ${KF_PRIVATE_DIR}/data)

# Manual pages, compressed as Debian keeps them.
find_program(GZIP gzip REQUIRED)
set(manPages)
foreach(page kinectFaces kinect_recorder)
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND sh -c "${GZIP} -9nc ${page}.1 > ${page}.1.gz"
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND manPages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${manPages})
install(FILES ${manPages} DESTINATION share/man/man1)
# The README and the pages for the installed program's users (the manual pages name them).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/real-sensor.md
              ${CMAKE_SOURCE_DIR}/docs/face-stream.md ${CMAKE_SOURCE_DIR}/docs/recording-format.md
        DESTINATION share/doc/kinectfaces)

# cpack packs what the build made, as cmake --install installs it, without building first: run
# from the build folder while the other tests ran (the package test), the build it started
# relinked the programs under them whenever a source had changed since the last build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kinectfaces)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "finds the faces of people in front of a Kinect depth sensor")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A live window that watches a room through a Kinect depth sensor and finds the faces\n"
       "of the people standing between about 0.83 m and 2.89 m from it; also as JSON lines or\n"
       "OSC for other programs, and a recorder of the sensor's frames.")
set(CPACK_PACKAGE_CONTACT "kinectFaces maintainers <kinectfaces@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The shared libraries the programs link (libfreenect0.5, whose udev rule gives the plugdev
# group the sensor, OpenCV, GLFW, GLEW, ...), found by dpkg-shlibdeps; the cascade's package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "opencv-data")
set(CPACK_STRIP_FILES ON)
include(CPack)
