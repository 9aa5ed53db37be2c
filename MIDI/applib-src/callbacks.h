// callbacks: the records that hold the closures the runtime calls. A record sits in a fixed place
// (a slot of a logical device, one of the global records, an entry of a keyed table, a timer
// request); the place says which messages reach its closure, and its id and level group records
// for removal. Every record that holds a closure is in one registry, so that records can be
// removed in bulk without walking the devices.
#ifndef VESMOR_CALLBACKS_H
#define VESMOR_CALLBACKS_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "qo/data.h"
#include "qo/pointer.h"
#include "qo/symbol.h"

namespace vesmor {

using job_id_t = qo_symbol_t;  // an interned name, compared by identity; null: no id
using job_level_t = long long;
using callback_t = QoSmartGuardedPointer<qo_closure_t>;
using midi_num_t = unsigned char;
using midi_buf_t = std::vector<midi_num_t>;

// One callback record. It is in the registry exactly when it holds a closure, and it never moves
// while it does: copies of a valid record go through set or assign.
class callback_info_t {
 public:
  callback_info_t() = default;
  // Copies an empty record only: keyed tables make their entries so.
  callback_info_t(callback_info_t const& other);
  callback_info_t& operator=(callback_info_t const& other) {
    assign(other);
    return *this;
  }
  ~callback_info_t() { clear(); }

  bool valid() const { return callback != nullptr; }
  // Stores the closure with its tags, entering the registry; a null closure clears.
  void set(qo_closure_t* closure, job_id_t id, job_level_t level);
  // Releases the closure and leaves the registry; an empty record stays empty.
  void clear();
  // The closure or null; the tags through the pointers that are not null.
  qo_closure_t* get(job_id_t* id, job_level_t* level) const;
  job_id_t id() const { return _id; }
  job_level_t level() const { return _level; }
  void assign(callback_info_t const& other) { set(other.callback, other._id, other._level); }

 private:
  job_id_t _id = nullptr;
  job_level_t _level = 0;
  callback_t callback;
};

// System-exclusive patterns of one length, keyed by their bytes with 0 stored as 0xFF.
using sysex_callback_map_t = std::map<std::string, callback_info_t>;
constexpr int sysex_pattern_tables = 32;  // index n holds patterns of n bytes, 1 to 31

// The callback slots of one logical device, by level of specificity: channel messages of the
// device (0), of a channel (1), of a channel and command 8-14 (2), keyed by channel keys (3 and
// 4); patterns of system-exclusive messages by length; system messages of the device (0), of a
// status (1), keyed by system keys (2 and 3); every message of the device. The record of a
// registered number (DeviceInfo) holds them; dispatch reads them and nothing else of it.
constexpr int midi_channels = 16;
// The roles a callback of a device can have: a kind of message with a built-in that sets a slot
// it reaches (dispatch.cc).
constexpr int message_roles = 19;
class device_callbacks_t {
 public:
  explicit device_callbacks_t(int number) : device_number(number) {}
  device_callbacks_t(device_callbacks_t const&) = delete;
  device_callbacks_t& operator=(device_callbacks_t const&) = delete;

  int get_device_number() const { return device_number; }
  // Empties every slot (under the execution lock): slots let go of afterwards hold no script
  // value.
  void clear_callbacks();

  int device_number;
  callback_info_t chmsg_callback_0;
  callback_info_t chmsg_callback_1[midi_channels];
  callback_info_t chmsg_callback_2[midi_channels][7];
  std::map<unsigned int, callback_info_t> chmsg_callback_3_4_map;
  sysex_callback_map_t sysex_callback_maps[sysex_pattern_tables];
  callback_info_t sysmsg_callback_0;
  callback_info_t sysmsg_callback_1[9];
  std::map<unsigned int, callback_info_t> sysmsg_callback_2_3_map;
  callback_info_t device_callback;
  // What names each role's callbacks of this device in an error report, formatted the first time
  // one of them is called (empty before): dispatching a message formats nothing.
  char role_texts[message_roles][96] = {};
};

// Every valid record of the process.
extern std::set<callback_info_t*>& valid_callback_infos;

// Records for every device: channel, system and all messages; the global patterns.
extern callback_info_t chmsg_global_callback;
extern callback_info_t sysmsg_global_callback;
extern callback_info_t global_callback;
extern sysex_callback_map_t sysex_global_callback_maps[sysex_pattern_tables];

// Set when a message's dispatch starts; a callback clears them to stop the dispatch, or the
// routing, of the message.
extern bool continue_dispatching;
extern bool continue_routing;

// The tags of a record set without :id or :level.
extern job_id_t default_id;
extern job_level_t default_level;

extern char const* KWD_id;
extern char const* KWD_level;
extern char const* SYM_chmsg;
extern char const* SYM_sysmsg;
extern char const* SYM_sysex;

// Keys of the keyed tables, most significant byte first. The 0xFF on top keeps a shorter key
// apart from the longer ones: no channel exceeds 15, and status 0xFF carries no data.
constexpr unsigned int mk_chan_key(midi_num_t channel, midi_num_t command, midi_num_t data1,
                                   midi_num_t data2) {
  return unsigned(channel) << 24 | unsigned(command) << 16 | unsigned(data1) << 8 | data2;
}
constexpr unsigned int mk_chan_key(midi_num_t channel, midi_num_t command, midi_num_t data1) {
  return 0xFFu << 24 | unsigned(channel) << 16 | unsigned(command) << 8 | data1;
}
constexpr unsigned int mk_sysmsg_key(midi_num_t status, midi_num_t data1, midi_num_t data2) {
  return unsigned(status) << 24 | unsigned(data1) << 8 | data2;
}
constexpr unsigned int mk_sysmsg_key(midi_num_t status, midi_num_t data1) {
  return 0xFFu << 24 | unsigned(status) << 16 | data1;
}

// Clear the valid records (all, by id, by level at least, or both) and answer how many.
int clear_callbacks();
int clear_callbacks(job_id_t id);
int clear_callbacks(job_level_t level);
int clear_callbacks(job_id_t id, job_level_t level);

}  // namespace vesmor

#endif
