// The settings file: a text file of comma-separated lines holding the device names, the pedals'
// cells, the message rows, and the guitar's and the keyboard's settings. "Save" writes every
// line; "Load" applies the lines of a file one after the other, in any order, through the same
// widgets a user would use. Lines naming nothing known, and lines whose values no widget can take
// (a row, pedal, channel or option out of range, a message no status dialog makes), are skipped.
// GUI thread only.
#ifndef TELMAR_SETTINGS_H
#define TELMAR_SETTINGS_H

#include <list>
#include <string>

class WSCbase;
class WSCgrid;

// `maivbtn_009` ("Save"), WSEV_ACTIVATE: asks for a file and writes the settings into it. The
// next Save and Load propose that file, unless it could not be written.
void save(WSCbase*);
// `maivbtn_008` ("Load"), WSEV_ACTIVATE: asks for a file and applies its lines. The next Save
// and Load propose that file, unless it could not be opened.
void load(WSCbase*);

// Writes the settings to `path` whole: into a new file in the same folder (".telmar-settings-"
// with the process id), synced, then renamed over `path`. On failure `path` is unchanged, nothing
// is left behind, a box says why, and the answer is false. Such files that saves killed midway
// left in the folder are removed first, unless their process still runs.
bool save_settings(const std::string& path);
// Stops the latched notes, then applies the lines of the file at `path` up to its end, or up to
// a line that cannot be read (a box gives its number; the lines before it stay applied). A line
// only records what it sets (below): the widgets change and redraw once, at the end. The lines are applied
// in slices of at most 20 ms with the loop running between them (timers, input, drawing), so a
// file of any size never holds the loop up; the program's ending (a signal) stops the load
// there. False, with a box, when the file cannot be opened; false at once while a load runs.
bool load_settings(const std::string& path);
// What applying a line does to a widget: at once outside a load; during a load once, at its end,
// however many lines asked for it (the values first, each widget's last, then the procedures and
// redraws in the order first asked). Sets `widget`'s "value"; runs its WSEV_ACTIVATE procedures;
// redraws `grid`.
void set_when_loaded(WSCbase* widget, long value);
void activate_when_loaded(WSCbase* widget);
void update_when_loaded(WSCgrid* grid);

// `text` as a field of a settings line that a load reads back as `text`: as it is when it holds
// no comma, line feed, carriage return or double quote, else in double quotes with each double
// quote doubled.
std::string settings_field(const std::string& text);

// A field as a decimal number as C's atoi reads it (leading blanks, a sign, digits; 0 without
// digits), kept within the range of an int.
int decimal_field(const std::string& field);

#endif  // TELMAR_SETTINGS_H
