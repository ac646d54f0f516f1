# cmake --install to any prefix, and the Debian package (cpack -G DEB from the build folder).
#
# The program keeps its data-folder rule (the data folder is three directories above its own
# real directory), so it lives in a private folder laid out as the build tree is:
#   <prefix>/lib/kinectfaces/apps/kinectFaces/bin/kinectFaces   the program
#   <prefix>/lib/kinectfaces/data/haarcascade_frontalface_alt3.xml
#                                    a link to Debian's opencv-data cascade, which the build's
#                                    data folder holds a copy of (relative where the prefix
#                                    holds the cascade too, as /usr does)
#   <prefix>/lib/kinectfaces/replay/lib/libfreenect.so.0.5      the replay library (--replay)
#   <prefix>/lib/kinectfaces/usb-kinect/lib/libusb-1.0.so.0     the USB emulator
#   <prefix>/bin/kinectFaces         a relative link to the program: the kernel follows it to
#                                    the real file, whose directory the rule starts from
#   <prefix>/bin/kinect_recorder, kinect-replay, usb-kinect-run
#   <prefix>/share/man/man1/         the four programs' manual pages
#   <prefix>/share/applications/kinectFaces.desktop, share/icons/hicolor/  the menu entry
#   <prefix>/share/doc/kinectfaces/  copyright, changelog.gz, the README and its pages
# Relative links throughout, so a prefix may be moved as a whole.
set(KF_PRIVATE_DIR lib/kinectfaces)

install(TARGETS kinectFaces RUNTIME DESTINATION ${KF_PRIVATE_DIR}/apps/kinectFaces/bin)
install(TARGETS freenect_replay LIBRARY DESTINATION ${KF_PRIVATE_DIR}/replay/lib NAMELINK_SKIP)
install(TARGETS usb_kinect LIBRARY DESTINATION ${KF_PRIVATE_DIR}/usb-kinect/lib NAMELINK_SKIP)
install(TARGETS kinect_recorder RUNTIME DESTINATION bin)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install-wrappers/kinect-replay
                 ${CMAKE_BINARY_DIR}/install-wrappers/usb-kinect-run DESTINATION bin)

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
install(FILES ${links}/kinectFaces DESTINATION bin)
# The cascade's link is made at install time, when the prefix is known: relative where the
# prefix holds opencv-data's file too (the package's /usr: Debian wants links within one
# top-level folder relative), absolute elsewhere (~/.local), so that it survives moving the
# prefix.
install(CODE "set(KF_CASCADE \"${KF_OPENCV_FACE_CASCADE}\")
              set(KF_CASCADE_LINK \"${KF_PRIVATE_DIR}/data/haarcascade_frontalface_alt3.xml\")
              include(\"${CMAKE_CURRENT_LIST_DIR}/InstallCascadeLink.cmake\")")

# The changelog's latest entry gives the package its maintainer line and the manual pages
# their date, so that the date changes with a release, not with the day of the build.
set(KF_PACKAGE_MAINTAINER "kinectFaces maintainers <kinectfaces@example.org>"
    CACHE STRING "The package's Maintainer field and changelog signature: Name <mail>")
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog.in signature REGEX "^ -- " LIMIT_COUNT 1)
if(NOT signature MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog.in: no date in its first signature: ${signature}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
if(month LESS 10)
  set(month 0${month})
endif()
if(day LESS 10)
  set(day 0${day})
endif()
set(KF_RELEASE_DATE ${year}-${month}-${day})

# Manual pages, the changelog, compressed as Debian keeps them.
find_program(GZIP gzip REQUIRED)
set(KF_MAN_PAGES kinectFaces kinect_recorder kinect-replay usb-kinect-run)
set(manPages)
foreach(page ${KF_MAN_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND sh -c "${GZIP} -9nc ${page}.1 > ${page}.1.gz"
                     WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/man
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND manPages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND sh -c "${GZIP} -9nc changelog > changelog.gz"
                   WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/packaging
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(man_pages ALL DEPENDS ${manPages} ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${manPages} DESTINATION share/man/man1)

# The menu entry and its icon: the SVG, and PNGs of the usual sizes drawn from it.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kinectFaces.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kinectfaces.svg
        DESTINATION share/icons/hicolor/scalable/apps)
set(icons)
foreach(size 16 24 32 48 64 128 256)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/kinectfaces.png)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/icons/${size}x${size})
  add_custom_command(OUTPUT ${png}
                     COMMAND ${RSVG_CONVERT} -w ${size} -h ${size}
                             ${CMAKE_SOURCE_DIR}/packaging/kinectfaces.svg -o ${png}
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/kinectfaces.svg VERBATIM)
  list(APPEND icons ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(icons ALL DEPENDS ${icons})
# The README and the pages for the installed program's users (the manual pages name them).
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/real-sensor.md
              ${CMAKE_SOURCE_DIR}/docs/face-stream.md ${CMAKE_SOURCE_DIR}/docs/recording-format.md
              ${CMAKE_SOURCE_DIR}/docs/usb-kinect.md
        DESTINATION share/doc/kinectfaces)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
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
# Debian's extended description: lines of at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A live window that watches a room through a Kinect depth sensor and finds\n"
       "the faces of the people standing between about 0.83 m and 2.89 m from it;\n"
       "also as JSON lines or OSC for other programs. With a recorder of the\n"
       "sensor's frames, a replay library that plays them to any libfreenect\n"
       "program, and a USB emulator of the sensor.")
set(CPACK_PACKAGE_CONTACT "${KF_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The shared libraries the programs link (libfreenect0.5, whose udev rule gives the plugdev
# group the sensor, OpenCV, GLFW, GLEW, ...), found by dpkg-shlibdeps; the cascade's package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "opencv-data")
set(CPACK_STRIP_FILES ON)
include(CPack)
