#include "link.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "form.h"
#include "midi_out.h"
#include "monitor.h"
#include "platform/link.h"
#include "platform/toolkit/loop.h"
#include "telmar/KAV-wrapper.h"
#include "title.h"

bool output_connected = false, input_connected = false;
std::uint32_t inclient_con_id = 0, outclient_con_id = 0;

namespace {

namespace link = platform::link;
namespace sys = platform::sys;

// Events handed to the GUI thread and not yet applied, at most; and their system-exclusive bytes,
// past the first event (a message of 64 KiB is 6,554 monitor lines), so that one turn of the loop
// applies a bounded amount of work and input is handled between turns.
constexpr int kInFlight = 64;
constexpr std::size_t kInFlightBytes = 256 * 1024;

// The output port on the link. A wait that ends without an acknowledgement while the same
// connection still holds the output side marks that connection: its later sends do not wait, so
// a runtime that stopped answering costs one `reply_wait`, not one per message. The next
// connection waits again.
class LinkPort : public MidiOutPort {
 public:
  link::Server* server = nullptr;

  bool send_short(std::uint32_t word, const std::function<void()>& posted) override {
    return send(
        [word, &posted](link::Server& s, bool wait) { return s.send_short(word, wait, posted); });
  }
  bool send_sysex(const unsigned char* message, std::size_t length) override {
    return send([message, length](link::Server& s, bool wait) {
      return s.send_sysex(std::span<const unsigned char>(message, length), wait);
    });
  }

 private:
  template <typename Send>
  bool send(Send write) {
    if (!server) return true;
    const std::uint32_t id = server->id(0);
    const bool wait = id != unanswered_;
    if (write(*server, wait) || !wait) return true;
    if (!server->connected(0) || server->id(0) != id) return true;  // the connection ended
    unanswered_ = id;
    return false;
  }

  std::uint32_t unanswered_ = 0;  // ids are never 0
};

// The relay: the server's event queue and the count of events handed over and not yet applied.
// Posted events hold it, so one that runs after the link stopped finds it still there.
struct Relay {
  sys::ThreadQueue events;
  std::mutex m;
  std::condition_variable applied;
  int in_flight = 0;
  std::size_t in_flight_bytes = 0;
  bool stopping = false;
  std::thread thread;
};

std::optional<std::string> folder;
std::unique_ptr<link::Server> server;
std::shared_ptr<Relay> relay;
LinkPort port;

void relay_events(const std::shared_ptr<Relay>& r) {
  sys::Message m;
  while (r->events.get(m)) {
    const std::size_t bytes = m.payload ? m.payload->bytes.size() : 0;
    {
      std::unique_lock<std::mutex> held(r->m);
      r->applied.wait(held, [&] {
        return (r->in_flight < kInFlight &&
                (r->in_flight == 0 || r->in_flight_bytes + bytes <= kInFlightBytes)) ||
               r->stopping;
      });
      if (r->stopping) return;
      ++r->in_flight;
      r->in_flight_bytes += bytes;
    }
    auto event = std::make_shared<sys::Message>(std::move(m));
    platform::toolkit::post([r, event, bytes] {
      if (r == relay) WndProc(*event);
      {
        std::lock_guard<std::mutex> held(r->m);
        --r->in_flight;
        r->in_flight_bytes -= bytes;
      }
      r->applied.notify_one();
    });
  }
}

void set_status(WSCvlabel* label, const char* text) {
  Wrapper(label).labelstring(text);
  label->redraw();
}

}  // namespace

void set_link_folder(std::optional<std::string> where) { folder = std::move(where); }

void on_mainwin_initialized(WSCbase*) {
  if (!folder || server) return;
  auto r = std::make_shared<Relay>();
  link::Server::Options options;
  options.folder = *folder;
  options.handle = link::next_handle();
  options.title = device_title();
  options.events = &r->events;
  std::string error, folder_said;
  // The layer's own words for a refused folder say why; its other lines at start are dropped.
  link::set_log_hook([&folder_said](const std::string& line) {
    if (folder_said.empty() && line.rfind("link folder ", 0) == 0) folder_said = line;
  });
  server = link::Server::start(std::move(options), &error);
  link::set_log_hook(nullptr);
  if (!server) {
    std::fprintf(stderr, "telmar: cannot open the device link: %s\n",
                 (folder_said.empty() ? error : folder_said).c_str());
    // After the monitor labels' own WSEV_INITIALIZE, which empties them.
    platform::toolkit::post([] { show("ERR: no device link"); }, mainwin);
    return;
  }
  port.server = server.get();
  relay = r;
  r->thread = sys::start_thread(relay_events, r);
}

void link_title_changed() {
  if (server) server->set_title(device_title());
}

void WndProc(const sys::Message& event) {
  const bool output_side = event.wparam == 0;
  switch (event.code) {
    case link::kConnected:
      if (output_side) {
        output_connected = true;
        inclient_con_id = static_cast<std::uint32_t>(event.lparam);
        _validate_midi_out(&port);
        set_status(output_status_text, "CONNECTED");
      } else {
        input_connected = true;
        outclient_con_id = static_cast<std::uint32_t>(event.lparam);
        set_status(input_status_text, "CONNECTED");
      }
      break;
    case link::kRefused:
      // Only the input side says so; a refused output side leaves no line.
      if (!output_side) show("input reject");
      break;
    case link::kDisconnected:
      if (output_side) {
        output_connected = false;
        _invalidate_midi_out();
        set_status(output_status_text, "disconnected");
      } else {
        input_connected = false;
        set_status(input_status_text, "disconnected");
      }
      break;
    case link::kShortIn:
      show_shortmsg_in(static_cast<unsigned long>(event.lparam));
      break;
    case link::kSysexIn:
      if (event.payload) show_sysex_in(event.payload->bytes.data(), event.payload->bytes.size());
      break;
    default:
      break;
  }
}

link::Server* link_server() { return server.get(); }

bool link_running() { return relay != nullptr; }

void stop_link() {
  _invalidate_midi_out();
  port.server = nullptr;
  // The server's thread posts into the relay's queue until it is joined, so the server goes
  // first.
  server.reset();
  if (relay) {
    relay->events.close();
    {
      std::lock_guard<std::mutex> held(relay->m);
      relay->stopping = true;
    }
    relay->applied.notify_all();
    relay->thread.join();
    relay.reset();
  }
}

void reset_link() {
  stop_link();
  folder.reset();
  output_connected = input_connected = false;
  inclient_con_id = outclient_con_id = 0;
  port = LinkPort();
}
