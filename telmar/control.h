// The control panel's message rows and pedals: their start state.
#ifndef TELMAR_CONTROL_H
#define TELMAR_CONTROL_H

// Pedals: controller number empty, range 0 to 127, slider, sweep and channel at 0. Message rows:
// every data cell a grey "X". Then the pedals may send.
void ctl_reset();
// Whether `ctl_reset` has run: the pedals send only then.
bool control_ready();

// Back to the state the process starts with.
void reset_control();

#endif  // TELMAR_CONTROL_H
