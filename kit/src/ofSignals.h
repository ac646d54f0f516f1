#pragma once
// The runner's signal handling. One handler for SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT and
// SIGPIPE writes the verbose line "sighandler caught: N" (with write(2), so it is safe in a
// handler; for SIGPIPE only the first time) and records the first signal; the main thread takes it
// at the top of the next loop pass and runs the exit sequence there.

// ofInstallSignalHandlers() is declared in ofAppRunner.h: a program calls it first thing.

// The first signal caught, once: 0 until one arrives, and 0 again after it has been taken.
// A signal caught while the log level still left its line out (before the application set
// its level) has the line written here, when the level of this moment allows it.
int ofTakeCaughtSignal();

// Exit status after a caught signal: 0, except after SIGABRT, which is a crash report.
int ofSignalExitStatus(int signalNumber);
