// The guitar panel: six strings by 25 frets on the grid `maigrid_006` (rows 2-7 are strings 1-6,
// columns 2-26 frets 0-24), each string on a channel of its own from the chosen base channel,
// tuned by the tuning and transpose options and labelled by note names (sharp or flat) or
// numbers. A cell pressed with the left button sounds while held ("blue"); with another button it
// latches ("red"). Each string sounds at most one note: a new note first stops the old one. A
// sounding string remembers the note and channel it started with, and its stop sends exactly
// those. While a string is latched, tuning, transpose and channel cannot be changed. GUI thread.
#ifndef TELMAR_GUITAR_H
#define TELMAR_GUITAR_H

#include <cstdio>
#include <list>
#include <string>

class WSCbase;

// Procedures of the form.
void gk_grid_init(WSCbase* grid);
void gk_grid_ev(WSCbase* grid);
void gk_tuning_activate(WSCbase*);
void gk_channel_activate(WSCbase* option);
void gk_volume_value_changed(WSCbase* slider);

// Relabels the playable cells and sets each string's open note from the options; an option value
// outside its table counts as its first item.
void change_tuning();
// The panel's start state: EADGBE, no transposition, sharp names, velocity 64, channels 0-5.
void gk_reset();
// How many latched strings sound.
int gk_hold_count();

// Stops every latched string with the note and channel it started with and restores its cell's
// colour; tuning, transpose and channel can be changed again.
void gk_stop_latched();
// The guitar's line of the settings file: "gk,ch,%d,transpose,%d,note_opt,%d,vol,%d,tuning,%d".
void gk_save(std::FILE* f);
// Applies one "gk" line (consumed): pairs of "ch", "vol", "tuning", "note_opt" or "transpose" and
// a value; an option value without an item is skipped, the velocity slider keeps its range.
// After each pair the channel and then the tuning are applied again.
void gk_load(std::list<std::string>& fields);

// Back to the state the process starts with.
void reset_guitar();

#endif  // TELMAR_GUITAR_H
