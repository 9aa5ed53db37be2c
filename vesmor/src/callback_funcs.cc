// callback_funcs: the built-ins that install a closure into a callback slot (or remove it with
// nil) and answer the closure the slot held, and the one that clears callbacks in bulk. A call
// changes at most one record and only after every check has passed, so a failing call adds no
// keyed entry. They reach the slots of a device through the device table, so they stand in the
// device layer.
#include <cmath>
#include <string>
#include <vector>

#include "callback_funcs.h"
#include "callbacks.h"
#include "midi.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "timer.h"

namespace vesmor {

namespace {

qo_element_t none() { return qo_element_t().none(); }

char const* const* tag_keywords[] = {&KWD_id, &KWD_level};

// The tags given by :id and :level from argv[first] on. False after recording the error.
struct tags_t {
  bool has_id = false, has_level = false;
  job_id_t id = default_id;
  job_level_t level = default_level;

  bool scan(QoEvaluatorBase* ev, int argc, qo_element_t* argv, int first) {
    int slots[2];
    if (!qo_scan_keywords(ev, argc, argv, first, tag_keywords, 2, slots)) return false;
    if ((has_level = slots[1] >= 0)) {
      if (!argv[slots[1]].is_integer()) return fail(ev, "level must be an integer.");
      level = argv[slots[1]].integer();
    }
    if ((has_id = slots[0] >= 0)) {
      qo_element_t const& value = argv[slots[0]];
      if (!value.nullp() && !value.is_symbol()) return fail(ev, "id must be a symbol or nil.");
      id = value.nullp() ? nullptr : value.symbol();
    }
    return true;
  }
  static bool fail(QoEvaluatorBase* ev, char const* message) {
    ev->return_error("%s", message);
    return false;
  }
};

// Status bytes of the system messages, with their data bytes; slot in the level-1 table.
struct sysmsg_status_t {
  int status, data_bytes, slot;
};
constexpr sysmsg_status_t sysmsg_statuses[] = {
    {0xF1, 1, 0}, {0xF2, 2, 1}, {0xF3, 1, 2}, {0xF6, 0, 3}, {0xF8, 0, 4},
    {0xFA, 0, 5}, {0xFB, 0, 6}, {0xFC, 0, 7}, {0xFE, 0, 8},
};

// One call of a setter: `positional` arguments, the closure last, then keyword pairs. Each
// check answers false (or null) after recording its error.
class setter_t {
 public:
  setter_t(QoEvaluatorBase* ev, int argc, qo_element_t* argv, int positional)
      : ev_(ev), argc_(argc), argv_(argv), positional_(positional) {}

  bool count() const {
    if (argc_ >= positional_) return true;
    ev_->return_error("too few arguments specified");
    return false;
  }
  bool tags() { return tags_.scan(ev_, argc_, argv_, positional_); }
  bool count_and_tags() { return count() && tags(); }

  bool integers(int first, int last) const {
    for (int i = first; i <= last; ++i) {
      if (argv_[i].is_integer()) continue;
      qo_arg_error(ev_, argv_, i, "integer");
      return false;
    }
    return true;
  }
  long long integer(int i) const { return argv_[i].integer(); }

  // The record of device argument i, already known to be an integer.
  DeviceInfo* registered(int i) const { return registered_device(ev_, integer(i)); }
  DeviceInfo* device(int i) const { return integers(i, i) ? registered(i) : nullptr; }

  bool in_range(int i, long long low, long long high, char const* format) const {
    const long long v = integer(i);
    if (v >= low && v <= high) return true;
    ev_->return_error(format, v);
    return false;
  }
  bool channel(int i) const { return in_range(i, 0, 15, "out of MIDI channel %lld"); }
  bool value(int i) const { return in_range(i, 0, 127, "out of value %lld"); }
  bool command(int i, bool two_data_bytes) const {
    const long long c = integer(i);
    if (c >= 8 && c <= 14 && !(two_data_bytes && (c == 12 || c == 13))) return true;
    ev_->return_error("Illegal command %lld", c);
    return false;
  }
  // The status argument i of a system setter that reads `data_bytes` data bytes (0 to 2).
  sysmsg_status_t const* status(int i, int data_bytes) const {
    const long long s = integer(i);
    for (sysmsg_status_t const& known : sysmsg_statuses) {
      if (known.status != s) continue;
      if (known.data_bytes >= data_bytes) return &known;
      ev_->return_error(known.data_bytes == 0 ? "system message %llX does not have a data value"
                                              : "system message %llX does not have a pair of data value",
                        s);
      return nullptr;
    }
    ev_->return_error("invalid system message header %llX", s);
    return nullptr;
  }
  midi_num_t byte(int i) const { return static_cast<midi_num_t>(integer(i)); }

  // The pattern argument i: a non-empty proper list.
  bool pattern_list(int i) const {
    qo_cons_t* cells = argv_[i].get_cons();
    if (cells) {
      qo_list_shape shape = cells->shape();
      if (shape.circular) {
        ev_->return_error("circular list");
        return false;
      }
      if (cells->_last()->part_cdr.nullp()) return true;
    }
    qo_arg_error(ev_, argv_, i, "list");
    return false;
  }
  // The key of the pattern argument i (a proper list) and its table index, its length.
  bool pattern_key(int i, std::string& key) const {
    for (qo_cons_t* c = argv_[i].get_cons(); c; c = c->next_cons()) {
      if (!c->part_car.is_integer()) {
        ev_->return_error("%s is not a integer", c->part_car.show(false).c_str());
        return false;
      }
      const char byte = static_cast<char>(c->part_car.integer() & 0xFF);
      key.push_back(byte ? byte : '\xFF');
    }
    if (key.size() < sysex_pattern_tables) return true;
    ev_->return_error("sysex pattern too long (%zu bytes, %d at most)", key.size(),
                      sysex_pattern_tables - 1);
    return false;
  }

  // The closure argument: nil, or a closure.
  bool closure() {
    qo_element_t const& arg = argv_[positional_ - 1];
    if (arg.nullp()) return true;
    closure_ = arg.get_closure();
    if (!closure_) qo_arg_error(ev_, argv_, positional_ - 1, "qo_closure_t");
    return closure_;
  }
  // Checks the closure, then sets it with its tags into the record `slot` gives; answers the
  // closure the record held, or nil.
  template <class Slot>
  qo_element_t store(Slot slot) {
    if (!closure()) return none();
    callback_info_t& record = slot();
    qo_element_t old;
    if (qo_closure_t* held = record.get(nullptr, nullptr)) old.set_dynamic(held);
    record.set(closure_, tags_.id, tags_.level);
    return old;
  }
  // store for a record at a fixed place.
  qo_element_t store_into(callback_info_t& record) {
    return store([&]() -> callback_info_t& { return record; });
  }

 private:
  QoEvaluatorBase* ev_;
  int argc_;
  qo_element_t* argv_;
  int positional_;
  tags_t tags_;
  qo_closure_t* closure_ = nullptr;
};

// The setters of a global record: (closure).
qo_element_t set_global(callback_info_t& record, int argc, qo_element_t* argv,
                        QoEvaluatorBase* ev) {
  setter_t call(ev, argc, argv, 1);
  if (!call.count_and_tags()) return none();
  return call.store_into(record);
}

// The level-0 setters: (device closure), keywords first.
qo_element_t set_device_level_0(callback_info_t DeviceInfo::*slot, int argc, qo_element_t* argv,
                                QoEvaluatorBase* ev) {
  setter_t call(ev, argc, argv, 2);
  DeviceInfo* info;
  if (!call.count_and_tags() || !(info = call.device(0))) return none();
  return call.store_into(info->*slot);
}

}  // namespace

qo_element_t _set_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return set_global(global_callback, argc, argv, ev);
}
qo_element_t _set_chmsg_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return set_global(chmsg_global_callback, argc, argv, ev);
}
qo_element_t _set_sysmsg_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return set_global(sysmsg_global_callback, argc, argv, ev);
}

// The device is checked before the keywords.
qo_element_t _set_device_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 2);
  DeviceInfo* info;
  if (!call.count() || !(info = call.device(0)) || !call.tags()) return none();
  return call.store_into(info->device_callback);
}

qo_element_t _set_chmsg_callback_0(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return set_device_level_0(&DeviceInfo::chmsg_callback_0, argc, argv, ev);
}

qo_element_t _set_chmsg_callback_1(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 3);
  DeviceInfo* info;
  if (!call.count_and_tags() || !(info = call.device(0)) || !call.integers(1, 1) ||
      !call.channel(1))
    return none();
  return call.store_into(info->chmsg_callback_1[call.integer(1)]);
}

qo_element_t _set_chmsg_callback_2(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 4);
  DeviceInfo* info;
  if (!call.count_and_tags() || !call.integers(0, 2) || !(info = call.registered(0)) ||
      !call.channel(1) || !call.command(2, false))
    return none();
  return call.store_into(info->chmsg_callback_2[call.integer(1)][call.integer(2) - 8]);
}

qo_element_t _set_chmsg_callback_3(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 5);
  DeviceInfo* info;
  if (!call.count_and_tags() || !call.integers(0, 3) || !(info = call.registered(0)) ||
      !call.channel(1) || !call.command(2, false) || !call.value(3))
    return none();
  const unsigned key = mk_chan_key(call.byte(1), call.byte(2), call.byte(3));
  return call.store([&]() -> callback_info_t& { return info->chmsg_callback_3_4_map[key]; });
}

qo_element_t _set_chmsg_callback_4(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 6);
  DeviceInfo* info;
  if (!call.count_and_tags() || !call.integers(0, 4) || !(info = call.registered(0)) ||
      !call.channel(1) || !call.command(2, true) || !call.value(3) || !call.value(4))
    return none();
  const unsigned key = mk_chan_key(call.byte(1), call.byte(2), call.byte(3), call.byte(4));
  return call.store([&]() -> callback_info_t& { return info->chmsg_callback_3_4_map[key]; });
}

qo_element_t _set_sysmsg_callback_0(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return set_device_level_0(&DeviceInfo::sysmsg_callback_0, argc, argv, ev);
}

qo_element_t _set_sysmsg_callback_1(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 3);
  DeviceInfo* info;
  sysmsg_status_t const* status;
  if (!call.count_and_tags() || !call.integers(0, 1) || !(info = call.registered(0)) ||
      !(status = call.status(1, 0)))
    return none();
  return call.store_into(info->sysmsg_callback_1[status->slot]);
}

qo_element_t _set_sysmsg_callback_2(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 4);
  DeviceInfo* info;
  if (!call.count_and_tags() || !call.integers(0, 2) || !(info = call.registered(0)) ||
      !call.status(1, 1) || !call.value(2))
    return none();
  const unsigned key = mk_sysmsg_key(call.byte(1), call.byte(2));
  return call.store([&]() -> callback_info_t& { return info->sysmsg_callback_2_3_map[key]; });
}

qo_element_t _set_sysmsg_callback_3(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 5);
  DeviceInfo* info;
  if (!call.count_and_tags() || !call.integers(0, 3) || !(info = call.registered(0)) ||
      !call.status(1, 2) || !call.value(2) || !call.value(3))
    return none();
  const unsigned key = mk_sysmsg_key(call.byte(1), call.byte(2), call.byte(3));
  return call.store([&]() -> callback_info_t& { return info->sysmsg_callback_2_3_map[key]; });
}

namespace {

// The pattern argument i and the closure after it, then the record of the pattern's key in maps.
qo_element_t set_sysex(setter_t& call, int i, sysex_callback_map_t* maps) {
  std::string key;
  if (!call.pattern_list(i) || !call.closure() || !call.pattern_key(i, key)) return none();
  return call.store([&]() -> callback_info_t& { return maps[key.size()][key]; });
}

}  // namespace

// The device is checked before the count of the other arguments.
qo_element_t _set_sysex_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 3);
  DeviceInfo* info;
  if (argc == 0) {
    call.count();
    return none();
  }
  if (!(info = call.device(0)) || !call.count_and_tags()) return none();
  return set_sysex(call, 1, info->sysex_callback_maps);
}

qo_element_t _set_sysex_global_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  setter_t call(ev, argc, argv, 2);
  if (!call.count_and_tags()) return none();
  return set_sysex(call, 0, sysex_global_callback_maps);
}

namespace {

// An interval in seconds as whole milliseconds, truncated toward zero, into msec. False after
// recording the error: NaN and what does not fit an int are out of range.
bool timer_msec(QoEvaluatorBase* ev, qo_element_t const& interval, int& msec) {
  const double ms = interval.convert_to_float() * 1000;
  if (std::isnan(ms) || ms >= double(timer_msec_max) + 1) {
    ev->return_error("timer value out of range");
    return false;
  }
  if (ms <= -1) {
    ev->return_error("negative time specified");
    return false;
  }
  msec = static_cast<int>(ms);
  return true;
}

}  // namespace

// (midi::set-timer-callback interval... closure [:id id] [:level level]): the last argument is
// never taken as an interval. Every check passes before the first record is made.
qo_element_t _set_timer_callback(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 2) {
    ev->return_error("too few arguments specified");
    return none();
  }
  if (!argv[0].is_a_number()) {
    ev->return_error("timer value required");
    return none();
  }
  int intervals = 1;
  while (intervals < argc - 1 && argv[intervals].is_a_number()) ++intervals;
  qo_closure_t* closure = argv[intervals].get_closure();
  if (!closure) return qo_arg_error(ev, argv, intervals, "qo_closure_t");
  tags_t tags;
  if (!tags.scan(ev, argc, argv, intervals + 1)) return none();
  std::vector<int> msecs(intervals);
  for (int i = 0; i < intervals; ++i)
    if (!timer_msec(ev, argv[i], msecs[i])) return none();

  std::unique_ptr<timer_request_info_t> chain;
  for (int i = intervals - 1; i >= 0; --i) {
    auto request = std::make_unique<timer_request_info_t>(argv[i].convert_to_float(), msecs[i]);
    request->cb_info.set(closure, tags.id, tags.level);
    request->next = std::move(chain);
    chain = std::move(request);
  }
  request_timer(std::move(chain));
  return qo_element_t();
}

qo_element_t _clear_callbacks(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  tags_t tags;
  if (!tags.scan(ev, argc, argv, 0)) return none();
  int count;
  if (tags.has_id && tags.has_level)
    count = clear_callbacks(tags.id, tags.level);
  else if (tags.has_id)
    count = clear_callbacks(tags.id);
  else if (tags.has_level)
    count = clear_callbacks(tags.level);
  else
    count = clear_callbacks();
  return qo_element_t().integer(count);
}

}  // namespace vesmor
