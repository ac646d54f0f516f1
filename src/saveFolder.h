#pragma once
// Where screenshots and recordings go, and names for them that never take an existing one.
// Plain file-system code: the caller says where the data folder is and what the environment
// holds, so tests can point it anywhere.
#include <ctime>
#include <string>

namespace saveFolder {

// The folder for one kind of file ("screenshots", "recordings"), made if missing:
//   named                          when not empty (--save-dir), for every kind;
//   <beside>/<kind>                where beside is the folder that holds the data folder,
//                                  if it can be made and written;
//   <xdgDataHome>/kinectFaces/<kind>, or <home>/.local/share/kinectFaces/<kind> without
//                                  XDG_DATA_HOME, where it cannot (an installed program).
// Empty, with a reason in error, when none of them can be made and written.
std::string choose(const std::string& named, const std::string& beside, const std::string& kind,
                   const char* xdgDataHome, const char* home, std::string& error);

// "kinectFaces-YYYYMMDD-HHMMSS" in local time.
std::string stamp(std::time_t when);

// A new file <folder>/<stamp><extension> (".png"), or a new folder <folder>/<stamp> when the
// extension is empty, with "-2", "-3", ... after the stamp when that name is taken. The name
// is claimed at once (an empty file, or the folder, is made), so nothing is written over
// even by a second program. Empty, with a reason in error, when nothing could be made.
std::string claim(const std::string& folder, std::time_t when, const std::string& extension,
                  std::string& error);

} // namespace saveFolder
