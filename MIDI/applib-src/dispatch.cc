// dispatch: the one call routine of callbacks and timers, and the dispatchers that walk the
// callback slots of a message from the most specific to the least.
#include "dispatch.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "common.h"
#include "processor.h"
#include "qo/data.h"
#include "qo/interrupt.h"
#include "sm_thread.h"

namespace vesmor {

namespace {

// Keeps the role of a callback on the evaluator's call stack while its closure runs. The entry
// counts as a running call, so that an error's place names it as the outermost caller; it
// goes with whatever the call left above it. With no memory to note it the closure runs all
// the same, unnamed: the thread that calls it must go on.
class role_entry_t {
 public:
  role_entry_t(Processor* processor, char const* role)
      : calls(processor->call_stack), depth(calls.size()) {
    try {
      calls.push_back({nullptr, role, true});
    } catch (std::bad_alloc const&) {
    }
  }
  role_entry_t(role_entry_t const&) = delete;
  role_entry_t& operator=(role_entry_t const&) = delete;
  ~role_entry_t() {
    if (calls.size() > depth) calls.erase(calls.begin() + depth, calls.end());
  }

 private:
  std::vector<QoEvaluatorBase::call_entry_t>& calls;
  const std::size_t depth;
};

}  // namespace

bool call(qo_closure_t* closure, int argc, char const* role) {
  Processor* processor = Processor::processor;
  qo_element_t fn;
  fn.set_dynamic(closure);
  VESMOR_TRACE("processor", "call %s\n", fn.show(false).c_str());
  qo_element_t result;
  {
    role_entry_t entry(processor, role);
    result = processor->funcall(fn, argc, false);
  }
  if (result.is_none()) {
    // Reporting clears an exit as well. An exit ends what the closure was called for; one that
    // the host requested only when the host ends the work at an exit: a request stops what runs,
    // and keeps the timer that ran it.
    const bool exited = processor->get_interrupt_type() == QO_INT_EXIT &&
                        (!processor->requested_exit_pending() || Processor::exit_ends_work);
    VESMOR_TRACE("processor", "Error detected: call error handler\n");
    processor->call_error_handler();
    return exited;
  }
  VESMOR_TRACE("processor", "returned from %s\n", fn.show(false).c_str());
  return !continue_dispatching;
}

namespace {

void push(qo_element_t const& value) { Processor::processor->set_argument(value); }
qo_element_t integer(long long v) { return qo_element_t().integer(v); }
// The byte at i of a message of len bytes, or nil past its end.
qo_element_t byte_or_nil(std::vector<unsigned char> const& buf, int len, int i) {
  return i < len ? integer(buf[i]) : qo_element_t();
}

// The record of a keyed table at key, or null; nothing is inserted.
template <class Map, class Key>
callback_info_t const* find_record(Map const& map, Key const& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The role of a message's callback: the kind of message and the built-in that sets the slot,
// and the place of its text among a device's role texts.
struct message_role_t {
  char const* kind;
  char const* setter;
  int index;
};

constexpr char const CHANNEL[] = "channel message";
constexpr char const SYSTEM[] = "system message";
constexpr char const SYSEX[] = "system-exclusive";
constexpr message_role_t chmsg_4{CHANNEL, "midi::set-chmsg-callback/4", 0},
    chmsg_3{CHANNEL, "midi::set-chmsg-callback/3", 1},
    chmsg_2{CHANNEL, "midi::set-chmsg-callback/2", 2},
    chmsg_1{CHANNEL, "midi::set-chmsg-callback/1", 3},
    chmsg_0{CHANNEL, "midi::set-chmsg-callback/0", 4},
    chmsg_global{CHANNEL, "midi::set-chmsg-global-callback", 5},
    chmsg_device{CHANNEL, "midi::set-device-callback", 6},
    chmsg_all{CHANNEL, "midi::set-global-callback", 7},
    sysmsg_3{SYSTEM, "midi::set-sysmsg-callback/3", 8},
    sysmsg_2{SYSTEM, "midi::set-sysmsg-callback/2", 9},
    sysmsg_1{SYSTEM, "midi::set-sysmsg-callback/1", 10},
    sysmsg_0{SYSTEM, "midi::set-sysmsg-callback/0", 11},
    sysmsg_global{SYSTEM, "midi::set-sysmsg-global-callback", 12},
    sysmsg_device{SYSTEM, "midi::set-device-callback", 13},
    sysmsg_all{SYSTEM, "midi::set-global-callback", 14},
    sysex_patterns{SYSEX, "midi::set-sysex-callback", 15},
    sysex_global{SYSEX, "midi::set-sysex-global-callback", 16},
    sysex_device{SYSEX, "midi::set-device-callback", 17},
    sysex_all{SYSEX, "midi::set-global-callback", 18};
static_assert(sysex_all.index + 1 == message_roles);

// "<KIND callback of device N, set by SETTER>": the role's text for the device, formatted the
// first time it is asked for and kept with the device.
char const* role_text(device_callbacks_t& device_info, message_role_t const& role) {
  char* text = device_info.role_texts[role.index];
  if (!*text)
    std::snprintf(text, sizeof device_info.role_texts[role.index],
                  "<%s callback of device %d, set by %s>", role.kind,
                  device_info.get_device_number(), role.setter);
  return text;
}

// One slot of a message's dispatch: when its record holds a closure, traces the slot, holds the
// closure for the call (it may clear its own record) and calls it through call_for with the
// text of the slot's role; true when dispatching must stop.
template <class CallFor>
bool consult(device_callbacks_t& device_info, callback_info_t const* record, char const* label,
             message_role_t const& role, CallFor call_for) {
  if (!record || !record->valid()) return false;
  VESMOR_TRACE("processor", "dev %d: DISPATCHER: %s found: ", device_info.get_device_number(),
               label);
  return call_for(callback_t(record->get(nullptr, nullptr)), role_text(device_info, role));
}

// Slot of a status byte in the level-1 system table, or -1.
int sysmsg_slot(unsigned char status) {
  switch (status) {
    case 0xF1: return 0;
    case 0xF2: return 1;
    case 0xF3: return 2;
    case 0xF6: return 3;
    case 0xF8: return 4;
    case 0xFA: return 5;
    case 0xFB: return 6;
    case 0xFC: return 7;
    case 0xFE: return 8;
    default: return -1;
  }
}

}  // namespace

bool call_for_channel_message(int device, callback_t callback, int len,
                              std::vector<unsigned char> const& buf, bool contain_type,
                              char const* role) {
  if (contain_type) push(qo_element_t().symbol(SYM_chmsg));
  push(integer(device));
  push(integer(buf[0] & 0x0F));
  push(integer(buf[0] >> 4));
  push(integer(buf[1]));
  push(len == 3 ? integer(buf[2]) : qo_element_t());
  return call(callback, contain_type ? 6 : 5, role);
}

bool call_for_system_message(int device, callback_t callback, int len,
                             std::vector<unsigned char> const& buf, bool contain_type,
                             char const* role) {
  if (contain_type) push(qo_element_t().symbol(SYM_sysmsg));
  push(integer(device));
  push(integer(buf[0]));
  push(byte_or_nil(buf, len, 1));
  push(byte_or_nil(buf, len, 2));
  return call(callback, contain_type ? 5 : 4, role);
}

bool call_for_sysex(int device, callback_t callback, int len, std::vector<unsigned char> const& buf,
                    bool contain_type, char const* role) {
  qo_element_t bytes;
  for (int i = len - 1; i >= 0; --i) bytes.set_dynamic(new qo_cons_t(integer(buf[i]), bytes));
  if (contain_type) push(qo_element_t().symbol(SYM_sysex));
  push(integer(device));
  push(bytes);
  return call(callback, contain_type ? 3 : 2, role);
}

// Channel levels 4 to 0, then the global, device and all-message records. A status byte below
// 0x80 (a device program may send one) has no command and reaches nothing.
void dispatch_channel_message(device_callbacks_t* device_info, int len,
                              std::vector<unsigned char>& buf) {
  const unsigned char channel = buf[0] & 0x0F, command = buf[0] >> 4;
  if (command < 8 || command > 14 || len < 2) return;
  device_callbacks_t& info = *device_info;
  const int device = info.get_device_number();
  auto plain = [&](callback_t cb, char const* role) {
    return call_for_channel_message(device, cb, len, buf, false, role);
  };
  auto typed = [&](callback_t cb, char const* role) {
    return call_for_channel_message(device, cb, len, buf, true, role);
  };
  auto const& keyed = info.chmsg_callback_3_4_map;
  if (len == 3 && consult(info, find_record(keyed, mk_chan_key(channel, command, buf[1], buf[2])),
                          "chmsg-callback-3", chmsg_4, plain))
    return;
  if (consult(info, find_record(keyed, mk_chan_key(channel, command, buf[1])), "chmsg-callback-2",
              chmsg_3, plain) ||
      consult(info, &info.chmsg_callback_2[channel][command - 8], "chmsg-callback-1", chmsg_2,
              plain) ||
      consult(info, &info.chmsg_callback_1[channel], "chmsg-callback", chmsg_1, plain) ||
      consult(info, &info.chmsg_callback_0, "chmsg-device-callback", chmsg_0, plain) ||
      consult(info, &chmsg_global_callback, "chmsg-global-callback", chmsg_global, plain) ||
      consult(info, &info.device_callback, "device-callback", chmsg_device, typed))
    return;
  consult(info, &global_callback, "global-callback", chmsg_all, typed);
}

// System levels 3 to 0, then the global, device and all-message records. Level 2 is consulted
// for every message with a data byte, so that a song position pointer reaches it too.
void dispatch_system_message(device_callbacks_t* device_info, int len,
                             std::vector<unsigned char>& buf) {
  const unsigned char status = buf[0];
  device_callbacks_t& info = *device_info;
  const int device = info.get_device_number();
  auto plain = [&](callback_t cb, char const* role) {
    return call_for_system_message(device, cb, len, buf, false, role);
  };
  auto typed = [&](callback_t cb, char const* role) {
    return call_for_system_message(device, cb, len, buf, true, role);
  };
  auto const& keyed = info.sysmsg_callback_2_3_map;
  const int slot = sysmsg_slot(status);
  if (len == 3 && consult(info, find_record(keyed, mk_sysmsg_key(status, buf[1], buf[2])),
                          "sysmsg-callback-3", sysmsg_3, plain))
    return;
  if (len >= 2 && consult(info, find_record(keyed, mk_sysmsg_key(status, buf[1])),
                          "sysmsg-callback-2", sysmsg_2, plain))
    return;
  if (slot >= 0 &&
      consult(info, &info.sysmsg_callback_1[slot], "sysmsg-callback-1", sysmsg_1, plain))
    return;
  if (consult(info, &info.sysmsg_callback_0, "sysmsg-callback-0", sysmsg_0, plain) ||
      consult(info, &sysmsg_global_callback, "sysmsg-global-callback", sysmsg_global, plain) ||
      consult(info, &info.device_callback, "device-callback", sysmsg_device, typed))
    return;
  consult(info, &global_callback, "global-callback", sysmsg_all, typed);
}

bool _dispatch_sysex_message(int device, int len, std::vector<unsigned char>& buf,
                             sysex_callback_map_t* maps, char const* role) {
  std::string key;  // the message's first bytes with 0 stored as 0xFF, cut to each length
  for (int n = sysex_pattern_tables - 1; n >= 1; --n) {
    if (maps[n].empty() || n > len) continue;
    if (key.empty()) {
      key.assign(buf.begin(), buf.begin() + n);
      for (char& byte : key)
        if (byte == 0) byte = '\xFF';
    }
    key.resize(n);
    callback_info_t const* record = find_record(maps[n], key);
    if (record && record->valid() &&
        call_for_sysex(device, callback_t(record->get(nullptr, nullptr)), len, buf, false, role))
      return true;
  }
  return false;
}

// The device's patterns, the global ones, then the device and all-message records.
void dispatch_sysex_message(device_callbacks_t* device_info, int len,
                            std::vector<unsigned char>& buf) {
  device_callbacks_t& info = *device_info;
  const int device = info.get_device_number();
  auto typed = [&](callback_t cb, char const* role) {
    return call_for_sysex(device, cb, len, buf, true, role);
  };
  if (_dispatch_sysex_message(device, len, buf, info.sysex_callback_maps,
                              role_text(info, sysex_patterns)) ||
      _dispatch_sysex_message(device, len, buf, sysex_global_callback_maps,
                              role_text(info, sysex_global)) ||
      consult(info, &info.device_callback, "device-callback", sysex_device, typed))
    return;
  consult(info, &global_callback, "global-callback", sysex_all, typed);
}

bool Processor::dispatch(device_callbacks_t* device_info, int len, std::vector<unsigned char>& buf,
                         std::atomic<bool> const* closing) {
  sm_thread::mutex_t& exec = sm_thread::exec_mutex();
  if (!closing)
    exec.lock();
  else if (!exec.lock_unless(*closing))
    return false;
  std::lock_guard<sm_thread::mutex_t> lock(exec, std::adopt_lock);
  if (!processor || !device_info || len < 1 || static_cast<std::size_t>(len) > buf.size())
    return true;
  if (exit_taken) return false;
  // While the host requests an exit no callback starts; the message passes as one that none
  // takes, unless the host ends the work at an exit.
  if (processor->exit_requested()) return !exit_ends_work;
  continue_dispatching = continue_routing = true;
  if (buf[0] < 0xF0)
    dispatch_channel_message(device_info, len, buf);
  else if (buf[0] == 0xF0)
    dispatch_sysex_message(device_info, len, buf);
  else
    dispatch_system_message(device_info, len, buf);
  return continue_routing;
}

}  // namespace vesmor
