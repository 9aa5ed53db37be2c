// midi-echo NAME [--count]: a JACK client NAME with a MIDI input "in" and a MIDI output "out";
// every message that reaches "in" leaves "out" in the same period. With --count, "out" also
// carries one message of its own from each process callback, numbered: a polyphonic key
// pressure whose two data bytes hold the callback's number modulo 16,384, low 7 bits first. A
// callback that runs in the cycle of the one before (the server runs those the program missed
// back to back once it goes on) adds its message to those already in "out", so that each number
// stays there until the next cycle, for a reader to find. Runs until SIGINT or
// SIGTERM, or until the server goes. Both ports belong to the one client, so it speaks libjack
// itself: RtMidi gives its input and its output a client each.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

jack_port_t* in;
jack_port_t* out;
bool counting = false;
unsigned periods = 0;  // the callbacks counted so far
jack_nframes_t last_start = 0;  // the first frame of the last callback's cycle
sigset_t ending;

int echo(jack_nframes_t frames, void* client) {
  void* from = jack_port_get_buffer(in, frames);
  void* to = jack_port_get_buffer(out, frames);
  const jack_nframes_t start = jack_last_frame_time(static_cast<jack_client_t*>(client));
  const bool again = counting && periods != 0 && start == last_start;
  last_start = start;
  if (!again) jack_midi_clear_buffer(to);
  const jack_nframes_t count = jack_midi_get_event_count(from);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, from, i) == 0)
      jack_midi_event_write(to, event.time, event.buffer, event.size);
  }
  if (counting) {
    const unsigned char numbered[] = {0xA0, static_cast<unsigned char>(periods & 0x7F),
                                      static_cast<unsigned char>((periods >> 7) & 0x7F)};
    jack_midi_event_write(to, frames - 1, numbered, sizeof numbered);
    ++periods;
  }
  return 0;
}

void server_gone(void*) { kill(getpid(), SIGTERM); }

// Ends the program when its close does not finish in time: with a status, not by the signal,
// which a shell that started it in the background would report in the test's output.
void close_too_long(int) { _exit(1); }

}  // namespace

int main(int argc, char** argv) {
  counting = argc == 3 && std::strcmp(argv[2], "--count") == 0;
  if (argc != 2 && !counting) {
    std::fprintf(stderr, "usage: midi-echo NAME [--count]\n");
    return 2;
  }
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);  // before libjack makes its threads

  jack_client_t* client =
      jack_client_open(argv[1], JackOptions(JackNoStartServer | JackUseExactName), nullptr);
  if (!client) {
    std::fprintf(stderr, "midi-echo: no JACK server answers\n");
    return 1;
  }
  in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, echo, client);
  jack_on_shutdown(client, server_gone, nullptr);
  if (!in || !out || jack_activate(client) != 0) {
    std::fprintf(stderr, "midi-echo: the ports do not open\n");
    jack_client_close(client);
    return 1;
  }
  int signal = 0;
  sigwait(&ending, &signal);
  // While other servers come and go on the machine, or once its server has gone, libjack can
  // stay for ever inside the close, waiting for a lock of its own; the alarm then ends the
  // program with status 1, so that whoever stopped it never waits for ever.
  ::signal(SIGALRM, close_too_long);
  alarm(5);
  jack_client_close(client);
  return 0;
}
