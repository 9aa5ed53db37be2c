// The program's start-up, the whole of `main`: options, the display, the toolkit's handlers, the
// form and the loop. Window tests run exactly this in their own process.
#ifndef TELMAR_STARTUP_H
#define TELMAR_STARTUP_H

#include <functional>

// Runs telmar: `telmar [--vdev-dir DIR]`, the device link served in DIR, else in the link's
// default folder; `telmar --help` prints the usage and what the option does. Answers the exit
// status: 0 when the main window was closed, on SIGINT, SIGTERM or SIGHUP, or after --help, 1
// without a display ("telmar: cannot open display" and the DISPLAY it tried, or "(DISPLAY is not
// set)"), 2 for a usage error (its line on standard error). `started`, when given, runs once from inside
// the loop after the window is up (a window test drives the program from there and closes the
// window when done).
int telmar_main(int argc, char** argv, const std::function<void()>& started = {});

// The program's first step: from here on SIGINT, SIGTERM and SIGHUP end it with status 0, also
// when it was started with them blocked, at once while `telmar_main` has not yet taken them for
// its loop (or after it gave them back). A signal ignored at start stays ignored.
void take_stop_signals();

#endif  // TELMAR_STARTUP_H
