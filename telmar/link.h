// The device link: telmar offers itself to the runtime through a link server in the link folder,
// titled with the device's two names. The server's thread answers the runtime; its events (a side
// connected, refused or ended, MIDI in) go through a queue to a relay thread, which hands them to
// the GUI thread, at most 64 (and 256 KiB of system-exclusive bytes) not yet applied at a time, so
// that one run of the loop applies a bounded amount and a runtime sending faster than the GUI
// thread applies waits while the server stops reading it, instead of memory growing. The
// GUI thread applies them to the connection records, the status labels and the monitor, and sends
// the panels' MIDI on the output side through the link's output port.
#ifndef TELMAR_LINK_H
#define TELMAR_LINK_H

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sys.h"

class WSCbase;
namespace platform::link {
class Server;
}

// The connection records: whether each side is connected, and the id of its last connection
// (0 before the first). The output side carries MIDI to the runtime, the input side from it.
extern bool output_connected, input_connected;
extern std::uint32_t inclient_con_id, outclient_con_id;

// Where `on_mainwin_initialized` serves the link: `folder`, or nowhere (none, how the state is
// reset: headless tests that do not serve a link leave it so).
void set_link_folder(std::optional<std::string> folder);

// The WSEV_INITIALIZE procedure of `mainwin`: starts the server in the folder set, titled with
// `device_title()`. When it cannot start, standard error says why, once ("telmar: cannot open the
// device link: %s", with the link's own words for a refused folder), and the monitor shows
// "ERR: no device link"; the device then plays to its monitor only.
void on_mainwin_initialized(WSCbase*);
// Gives the server the title now (the names changed). Nothing while no server runs.
void link_title_changed();
// Applies one event of the server on the GUI thread: a side connected, refused ("input reject" on
// the monitor for the input side, nothing for the output side) or ended, or MIDI in.
void WndProc(const platform::sys::Message& event);

// The server, null while none runs.
platform::link::Server* link_server();
// Whether the relay thread runs.
bool link_running();
// Ends the link: destroys the server, which joins its thread, closes its connections and removes
// its socket file; then closes the event queue the server posted into and joins the relay thread.
// The output side is then not connected.
void stop_link();
// Stops the link, forgets the folder and puts the connection records back to how the process
// starts.
void reset_link();

#endif  // TELMAR_LINK_H
