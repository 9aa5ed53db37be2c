// platform/midi: the ALSA sequencer beneath the ALSA backend. A sequencer handle of the layer's
// own is the probe; it stays open to tell whether a peer port still exists.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "backends.h"

namespace platform::midi {

namespace {

void route(const char*, int, const char*, int, const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  trace("alsa: %s\n", text);
}

class AlsaServer final : public Server {
 public:
  explicit AlsaServer(snd_seq_t* seq) : seq_(seq) {}
  ~AlsaServer() override { snd_seq_close(seq_); }

  // RtMidi names a port "CLIENT:PORT C:P", its client and port numbers last.
  bool present(const std::string& port) override {
    int client = 0, number = 0;
    const std::size_t space = port.rfind(' ');
    if (space == std::string::npos ||
        std::sscanf(port.c_str() + space + 1, "%d:%d", &client, &number) != 2)
      return false;
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    std::lock_guard lk(m_);
    return snd_seq_get_any_port_info(seq_, client, number, info) >= 0;
  }

 private:
  snd_seq_t* seq_;
  std::mutex m_;  // one query at a time on the handle
};

}  // namespace

std::unique_ptr<Server> alsa_server() {
  static std::once_flag routed;
  std::call_once(routed, [] { snd_lib_error_set_handler(&route); });
  snd_seq_t* seq = nullptr;
  if (const int error = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0); error < 0) {
    trace("alsa: the sequencer does not open: %s\n", snd_strerror(error));
    return nullptr;
  }
  return std::make_unique<AlsaServer>(seq);
}

}  // namespace platform::midi
