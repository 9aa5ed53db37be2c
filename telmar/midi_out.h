// MIDI output of the panels to the runtime: channel, system and system-exclusive messages packed
// into 32-bit words (status or first byte in bits 0-7, then one byte a further 8 bits; unused
// bytes 0), handed to the output port while the device's output side is connected, and written on
// the monitor. Not connected, nothing is sent and nothing waited for, but the monitor shows the
// same lines. A send whose acknowledgement the port waited for in vain adds the line
// "ERR: no ack from runtime" after the message's own. GUI thread only.
#ifndef TELMAR_MIDI_OUT_H
#define TELMAR_MIDI_OUT_H

#include <cstddef>
#include <cstdint>
#include <functional>

// Where the words go while the output side is connected: the device link, or a test's recorder.
class MidiOutPort {
 public:
  virtual ~MidiOutPort() = default;
  // Sends one short message, calls `posted` once it is on its way (not when it could not be
  // sent), then waits (when the port waits) for the runtime's acknowledgement. False when a wait
  // ended without one.
  virtual bool send_short(std::uint32_t word, const std::function<void()>& posted) = 0;
  // Sends a system-exclusive message of `length` bytes, F0 up to and including its F7, four bytes
  // a word, then waits once as `send_short` does.
  virtual bool send_sysex(const unsigned char* message, std::size_t length) = 0;
};

// The output side was connected through `port` (kept, not owned) / was disconnected.
void _validate_midi_out(MidiOutPort* port);
void _invalidate_midi_out();
bool midi_out_valid();

// A channel message: status (command << 4 | channel); commands 8, 9, 10, 11 and 14 carry two
// data bytes, 12 and 13 one. Send, then the monitor line, then the wait, so that a runtime slow
// to acknowledge does not hold the line back.
void midi_out_chmsg(unsigned char channel, unsigned char command, unsigned char data1,
                    unsigned char data2);
// A system common or real-time message (F1, F2, F3, F6, F8, FA, FB, FC, FE): send and wait,
// then the monitor line. Any other status sends nothing and writes "ERR: cannot send %02Xh".
void midi_out_sysmsg(unsigned char status, unsigned char data1, unsigned char data2);
// A system-exclusive message from F0 to the first F7 within `length` bytes, posted four bytes a
// word, then one wait, then its monitor lines. One that does not start with F0 or has no F7
// within its length sends nothing and writes "ERR: cannot send F0h".
void midi_out_sysex(const unsigned char* message, std::size_t length);

// Back to not connected, without a port (the start of the process).
void reset_midi_out();

#endif  // TELMAR_MIDI_OUT_H
