// The traffic monitor: the last 16 lines of the device's traffic in the labels `mon1` (top) to
// `mon16` (bottom). A line holds at most 40 characters. While fewer than 16 lines have been
// written they fill the rows from `mon1` down; from then on the newest is in `mon16`. The store
// is fixed (16 lines of 41 bytes). GUI thread only.
#ifndef TELMAR_MONITOR_H
#define TELMAR_MONITOR_H

#include <cstddef>

class WSCbase;

// Adds one line (its first 40 characters).
void show(const char* line);
// Adds the line of a received short message, packed as status | data1 << 8 | data2 << 16.
void show_shortmsg_in(unsigned long message);
// Adds the lines of a system-exclusive message: the first line, after "IN(sysex): " or
// "OUT(sysex): ", holds up to 6 bytes, each further line up to 10; the lines end after the first
// F7, or after the last of the `length` bytes when there is none. The rows are set and redrawn
// once, after the last line is stored.
void _show_sysex(const unsigned char* message, std::size_t length, bool in);
void show_sysex_in(const unsigned char* message, std::size_t length);
void show_sysex_out(const unsigned char* message, std::size_t length);
// The WSEV_INITIALIZE procedure of each monitor label: empties it.
void mon_initialized(WSCbase* label);

// How many lines have been written since the start (any thread may read it).
unsigned long lines_shown();

// Forgets every line written (the start of the process).
void reset_monitor();

#endif  // TELMAR_MONITOR_H
