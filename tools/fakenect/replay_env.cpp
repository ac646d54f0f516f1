// Built into the shared library only: the replayed or simulated devices exist from the
// moment the library is loaded, before the program's first libfreenect call.
#include <cstdlib>

#include "replay.h"

namespace {
__attribute__((constructor)) void fakenectFromEnvironment() {
    fakenect::configureFromEnvironment(std::getenv("FAKENECT_PATH"), std::getenv("FAKENECT_SIM"));
}
} // namespace
