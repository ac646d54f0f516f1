#pragma once
// --replay DIR: the program plays a recording through our replay driver, a drop-in
// libfreenect, instead of opening a sensor. The dynamic loader takes that library only when
// it finds it first, so the program starts itself once more with the library's folder at the
// head of LD_LIBRARY_PATH and FAKENECT_PATH naming the recording.
#include <string>

// The replay library's folder for the program whose real path is exe: three levels above its
// directory, as the data folder, then replay/lib. That is build/<preset>/replay/lib in the
// build tree and <prefix>/lib/kinectfaces/replay/lib in the installed layout.
std::string replayLibraryDir(const std::string& exe);

// Returns "" when libfreenect's functions in this process come from the replay library, that
// is on the second start. Otherwise re-executes the program on it and returns only when that
// is not possible, with the reason for the user. The caught signals are blocked over the exec
// (main lets them through once its handler is in place), so none is lost or kills it meanwhile.
std::string startOnReplayDriver(char* const argv[], const std::string& recordingDir);
