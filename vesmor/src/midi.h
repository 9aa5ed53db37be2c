// midi: the logical device table. Scripts register numbers 0 to 63, each standing for an
// optional input port id and an optional output port id; the record of a number holds the flag
// words and note-off rules that steer routing, the chains, and the device object, which is the
// inert InterfaceMIDI while the device is closed.
//
// Flag words, note-off rules and chain entries are written by script code and read by routing
// threads without a lock: each is a 16-bit atomic, loaded and stored relaxed.
#ifndef VESMOR_MIDI_H
#define VESMOR_MIDI_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "callbacks.h"
#include "platform/sys.h"
#include "qo/element.h"

class QoEvaluatorBase;

namespace vesmor {

class DeviceInfo;

constexpr int max_devices = 64;

// Bits of a flag word.
enum : std::uint16_t {
  IO_INPUT = 0x01,            // take the message in at all
  IO_DISPATCHING = 0x02,      // hand it to the script callbacks
  IO_OUTPUT = 0x04,           // let it pass the output side at all
  IO_PHYSICAL_OUTPUT = 0x08,  // write it to the port or device program
  IO_THRU = 0x10,             // also send what comes in to the own output side
};
constexpr std::uint16_t io_status_on_creation = IO_INPUT | IO_DISPATCHING | IO_OUTPUT | IO_PHYSICAL_OUTPUT;

// Note-off rules of a channel.
enum : std::uint16_t {
  NOTEOFF_KEEP = 0,         // no translation
  NOTEOFF_TO_NOTEOFF = 1,   // a Note On of velocity 0 becomes a Note Off
  NOTEOFF_TO_NOTEON = 2,    // a Note Off becomes a Note On of velocity 0
};

// A 16-bit word shared with the routing threads.
class shared_word_t {
 public:
  shared_word_t(std::uint16_t value = 0) : value_(value) {}
  std::uint16_t get() const { return value_.load(std::memory_order_relaxed); }
  void set(std::uint16_t value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint16_t> value_;
};

// Routes of one message class, indexed by direction; each entry is the target device × 256 plus
// the target channel (0 for system and system-exclusive chains). An entry naming the own device
// and channel is no route.
enum { CHAIN_IN_IN, CHAIN_IN_OUT, CHAIN_OUT_IN, CHAIN_OUT_OUT, CHAIN_DIRECTIONS };
struct chain_t {
  shared_word_t attr[CHAIN_DIRECTIONS];
  void reset(std::uint16_t own) {
    for (shared_word_t& entry : attr) entry.set(own);
  }
};

// The device object of a logical device. This class is the closed device: every operation does
// nothing (a message sent, raised or chained to it is lost) and it is never ready. An open device
// is a MIDI (midi_device.h).
//
// `hops` is what is left of a message's hop budget: every chain step that routes takes one, and
// a message with none left goes no further along a chain, so that no cycle of chains runs for ever.
class InterfaceMIDI {
 public:
  explicit InterfaceMIDI(DeviceInfo& info);
  InterfaceMIDI(InterfaceMIDI const&) = delete;
  InterfaceMIDI& operator=(InterfaceMIDI const&) = delete;
  virtual ~InterfaceMIDI() = default;

  virtual void logical_write(unsigned int len, unsigned char* bytes, bool raise, int hops);
  virtual void physical_write(unsigned char* bytes, unsigned int len);
  virtual bool do_chain(unsigned int len, unsigned char* bytes, chain_t const& chain, int index,
                        char const* ident, int& hops);
  virtual void raise_message(std::vector<unsigned char>* message, int len, int hops);
  // The send forms hand the message to logical_write; the last two build a two- or three-byte
  // channel message (command 8 to 14 as the status's high nibble, values cut to seven bits) with
  // a full hop budget.
  virtual void send(unsigned int len, std::vector<unsigned char>& bytes, bool raise, int hops);
  virtual void send(unsigned int len, unsigned char* bytes, bool raise, int hops);
  virtual void send(unsigned char channel, unsigned char command, unsigned char value, bool raise);
  virtual void send(unsigned char channel, unsigned char command, unsigned char value1,
                    unsigned char value2, bool raise);
  // Closes what the device opened and ends its worker threads; the closed device has nothing.
  virtual void shutdown() {}
  // The longest system exclusive message the device's output port takes whole; the most a
  // message may hold where it has none.
  virtual std::size_t longest_out() const;

  bool ready() const { return _ready; }
  bool error() const { return has_error; }
  char const* last_error() const { return _last_error; }
  int device_id() const { return _device_id; }

  // The flag built-ins: (device channel [enable]) on the channel flag words, (device [enable])
  // on the system-exclusive or system flag word. Switch the mask bit; answer nil.
  static qo_element_t set_io_status(std::uint16_t mask, int argc, qo_element_t* argv,
                                    QoEvaluatorBase* evaluator);
  static qo_element_t set_sys_io_status(bool for_sysex, std::uint16_t mask, int argc,
                                        qo_element_t* argv, QoEvaluatorBase* evaluator);
  // The chain built-ins: (device channel target target-channel) on entry `index` of the channel
  // chains, (device target) on the system-exclusive or system chain. Answer nil.
  static qo_element_t define_chain(int index, int argc, qo_element_t* argv,
                                   QoEvaluatorBase* evaluator);
  static qo_element_t define_sys_chain(bool for_sysex, int index, int argc, qo_element_t* argv,
                                       QoEvaluatorBase* evaluator);

 protected:
  bool _ready = false;
  char _last_error[256] = "";
  int _device_id;
  DeviceInfo* device_info;
  bool has_error = false;
};

// The record of a registered logical device: its port ids, flag words, note-off rules and
// chains, its device object and its callback slots. Records and device objects are shared:
// routing on another device's thread holds the ones it calls for the length of the call, and an
// open device holds its record, so either may outlive its place in the table; the last holder
// frees it.
class DeviceInfo : public std::enable_shared_from_this<DeviceInfo>, public device_callbacks_t {
 public:
  explicit DeviceInfo(int number);

  // The device object now, held by the caller.
  std::shared_ptr<InterfaceMIDI> device() const { return midi.load(); }

  std::atomic<std::shared_ptr<InterfaceMIDI>> midi;  // never null; swapped whole
  bool input_device_specified = false;
  bool output_device_specified = false;
  std::uint32_t physical_input_device_id = 0;
  std::uint32_t physical_output_device_id = 0;
  shared_word_t noteoff_rules[midi_channels];
  shared_word_t chmsg_status[midi_channels];
  shared_word_t sysex_status{io_status_on_creation};
  shared_word_t sysmsg_status{io_status_on_creation};
  chain_t chmsg_chains[midi_channels];
  chain_t sysex_chain;
  chain_t sysmsg_chain;
};

// The record of a registered number; null for a number outside 0 to 63 or not registered.
DeviceInfo* get_device_info(long long dev_id);
// The same, held: for routing threads, which may meet a number while script code unregisters it.
std::shared_ptr<DeviceInfo> device_record(long long dev_id);

// The record of the device number a built-in was given; null after recording "out of
// device-ID %d" or `unregistered` (a format of the number) as the evaluator's error.
DeviceInfo* registered_device(QoEvaluatorBase* ev, long long n,
                              char const* unregistered = "device %lld wasn't registered");

// The lowest number that is not registered, or -1 when all are.
int free_device_number();

// Registers number n (0 to 63) over the given port ids (nullopt: that direction is not given,
// and its stored id stays). A registered number keeps its record; any other gets a new one.
DeviceInfo& register_device(int n, std::optional<std::uint32_t> input,
                            std::optional<std::uint32_t> output);

// Destroys the record of a registered number and frees the number.
void unregister_device(int n);

// Opens the registered, closed device of the record: false, the device still closed and nothing
// left running, after the opening failed, with the port layer's text in `error`.
bool open_device(DeviceInfo& info, std::string& error);
// Closes the open device of the record; it gets a closed device object. The close of a device
// program's output waits for nothing: its output worker goes on sending what it was given
// before, and the connection lingers after DISCONNECT until the program has taken it all.
void close_device(DeviceInfo& info);
// How many registered devices are open.
int open_device_count();

// The port layer's backend `backend` lost its server: every open device with a port closes, on
// its own input worker, as its script would close it, and the first to close reports the error
// "midi backend BACKEND shut down" to the application. Never waits.
void ports_failed(std::string_view backend);

// Frees every registered number, replacing each device object by a closed one; the records stay
// until their number is registered again.
void __close_all_devices();

// Waits for what closes left to end alone, for all devices at once: their output workers, each
// until it sent what it held (a write waits the link's write limit at most without progress),
// then the link's lingering connections. Called without the execution lock.
void wait_closed_devices();

}  // namespace vesmor

#endif
