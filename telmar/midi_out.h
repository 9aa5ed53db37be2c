// MIDI output of the panels to the runtime: channel, system and system-exclusive messages packed
// into 32-bit words (status or first byte in bits 0-7, then one byte a further 8 bits; unused
// bytes 0), written on the monitor, and handed to the output port while the device's output side
// is connected. Not connected, nothing is sent and nothing waited for, but the monitor shows the
// same lines. GUI thread only.
#ifndef TELMAR_MIDI_OUT_H
#define TELMAR_MIDI_OUT_H

#include <cstddef>
#include <cstdint>

// Where the words go while the output side is connected: the device link, or a test's recorder.
class MidiOutPort {
 public:
  virtual ~MidiOutPort() = default;
  // Sends one word to the runtime.
  virtual void post(std::uint32_t word) = 0;
  // Waits until the runtime has acknowledged what was sent.
  virtual void wait_ack() = 0;
};

// The output side was connected through `port` (kept, not owned) / was disconnected.
void _validate_midi_out(MidiOutPort* port);
void _invalidate_midi_out();
bool midi_out_valid();

// A channel message: status (command << 4 | channel); commands 8, 9, 10, 11 and 14 carry two
// data bytes, 12 and 13 one. Post, monitor line, wait.
void midi_out_chmsg(unsigned char channel, unsigned char command, unsigned char data1,
                    unsigned char data2);
// A system common or real-time message (F1, F2, F3, F6, F8, FA, FB, FC, FE): post, wait, monitor
// line. Any other status sends nothing and writes "ERR: cannot send %02Xh".
void midi_out_sysmsg(unsigned char status, unsigned char data1, unsigned char data2);
// A system-exclusive message from F0 to the first F7 within `length` bytes, posted four bytes a
// word, then one wait, then its monitor lines. One that does not start with F0 or has no F7
// within its length sends nothing and writes "ERR: cannot send F0h".
void midi_out_sysex(const unsigned char* message, std::size_t length);

// Back to not connected, without a port (the start of the process).
void reset_midi_out();

#endif  // TELMAR_MIDI_OUT_H
