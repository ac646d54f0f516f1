#pragma once
// The runner's signal handling. One handler for SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT and
// SIGPIPE writes the verbose line "sighandler caught: N" (with write(2), so it is safe in a
// handler; for SIGPIPE only the first time) and records the first signal; the main thread takes it
// at the top of the next loop pass and runs the exit sequence there.

// Installs the handler. The line's prefix is formatted here, with the log level of the
// moment it is written checked in the handler. SIGPIPE is left alone when it is ignored
// already: the program then handles a closed pipe where its write fails.
void ofInstallSignalHandlers();

// The first signal caught, once: 0 until one arrives, and 0 again after it has been taken.
int ofTakeCaughtSignal();

// Exit status after a caught signal: 0, except after SIGABRT, which is a crash report.
int ofSignalExitStatus(int signalNumber);
