# Run by cmake --install and cpack (Install.cmake): the data folder's link to opencv-data's
# cascade KF_CASCADE, at KF_CASCADE_LINK under the install prefix. Relative when the cascade
# lies in the prefix too, absolute otherwise.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(link "${prefix}/${KF_CASCADE_LINK}")
get_filename_component(linkDir "${link}" DIRECTORY)
string(FIND "${KF_CASCADE}" "${prefix}/" at)
if(at EQUAL 0)
  file(RELATIVE_PATH target "${linkDir}" "${KF_CASCADE}")
else()
  set(target "${KF_CASCADE}")
endif()
set(staged "$ENV{DESTDIR}${link}")
get_filename_component(stagedDir "${staged}" DIRECTORY)
file(MAKE_DIRECTORY "${stagedDir}")
message(STATUS "Installing: ${staged} -> ${target}")
file(CREATE_LINK "${target}" "${staged}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${staged}")
