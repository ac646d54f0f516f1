// Preloaded into the program by the early-signal test: sends the program the signal named by
// KF_RAISE_AT_LOAD while the libraries' initialisers run, before main, as a signal from outside
// can arrive then. Taken from the environment first, so that a restarted program is not sent it
// again.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void raiseAtLoad(void) {
    const char* value = getenv("KF_RAISE_AT_LOAD");
    if (value == NULL) return;
    const int sig = atoi(value);
    unsetenv("KF_RAISE_AT_LOAD");
    kill(getpid(), sig);
}
