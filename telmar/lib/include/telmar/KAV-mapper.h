// KAV-mapper: the window mapper keeps the program's stack of open secondary windows in order.
// Windows bind mapper_push to their visible-change event; while the stack holds a window, a
// 200 ms timer runs one tick at a time: the newest shown window is raised, a dialog among them
// is made the modal client with the dialog focus, hidden windows leave the stack (and the
// windows above one that was hidden are hidden with it), and a balloon-help window that lost its
// place closes. The timer exists only while the stack is not empty. GUI thread only.
#ifndef TELMAR_KAV_MAPPER_H
#define TELMAR_KAV_MAPPER_H

#include <deque>

#include "platform/toolkit/widget.h"

// The stack, newest first. An entry turns null when its window is deleted, or when the balloon
// window is taken out; null entries are skipped and dropped.
extern std::deque<WSChandle<WSCwindow>> wndque;

// The procedure function: a shown window goes on top of the stack (the timer starts with the
// first); a hidden dialog runs a tick at once. An object that is no window gets the message box
// "not a window" titled "KAV-mapper".
void mapper_push(WSCbase* object);
// One tick.
void mapping();
// Keeps the balloon help consistent with the stack; 1 when it closed the balloon because it no
// longer sat directly above its owner, else 0.
int fix_balloonstatus();
// Whether the stack holds a window.
bool mapper_has_window();

#endif  // TELMAR_KAV_MAPPER_H
