// callbacks: the callback records, their registry and the process-wide records. The registry is
// defined before the records so that it outlives them.
#include "callbacks.h"

#include <cassert>

#include "vesmor/vesmor.h"

namespace vesmor {

QO_SYMREGISTER(KWD_id, ":id");
QO_SYMREGISTER(KWD_level, ":level");
QO_SYMREGISTER(SYM_chmsg, "chmsg");
QO_SYMREGISTER(SYM_sysmsg, "sysmsg");
QO_SYMREGISTER(SYM_sysex, "sysex");

// Never destroyed: a process may end without shutdown while a timer or callback runs.
std::set<callback_info_t*>& valid_callback_infos = *new std::set<callback_info_t*>;

callback_info_t chmsg_global_callback;
callback_info_t sysmsg_global_callback;
callback_info_t global_callback;
sysex_callback_map_t sysex_global_callback_maps[sysex_pattern_tables];

bool continue_dispatching = true;
bool continue_routing = true;
job_id_t default_id = nullptr;
job_level_t default_level = 0;

callback_info_t::callback_info_t(callback_info_t const& other)
    : _id(other._id), _level(other._level) {
  assert(!other.valid());
}

void callback_info_t::set(qo_closure_t* closure, job_id_t id, job_level_t level) {
  if (!closure) {
    clear();
    return;
  }
  if (!valid()) valid_callback_infos.insert(this);
  callback = closure;
  _id = id;
  _level = level;
}

void callback_info_t::clear() {
  if (!valid()) return;
  callback = nullptr;
  valid_callback_infos.erase(this);
}

qo_closure_t* callback_info_t::get(job_id_t* id, job_level_t* level) const {
  if (id) *id = _id;
  if (level) *level = _level;
  return callback;
}

void device_callbacks_t::clear_callbacks() {
  chmsg_callback_0.clear();
  for (callback_info_t& record : chmsg_callback_1) record.clear();
  for (auto& channel : chmsg_callback_2)
    for (callback_info_t& record : channel) record.clear();
  chmsg_callback_3_4_map.clear();
  for (sysex_callback_map_t& map : sysex_callback_maps) map.clear();
  sysmsg_callback_0.clear();
  for (callback_info_t& record : sysmsg_callback_1) record.clear();
  sysmsg_callback_2_3_map.clear();
  device_callback.clear();
}

namespace {

// Clears the records whose tags match; the walk steps on before clearing, which erases the
// record from the registry. Clearing may end the last pending timer, which a host waiting for
// the runtime's work to end is told; the timer thread tells it of timers that end by running.
template <class Match>
int clear_matching(Match match) {
  int count = 0;
  for (auto next = valid_callback_infos.begin(); next != valid_callback_infos.end();) {
    callback_info_t* record = *next++;
    job_id_t id;
    job_level_t level;
    record->get(&id, &level);
    if (!match(id, level)) continue;
    record->clear();
    ++count;
  }
  if (count > 0) vesmor::note_work_change();
  return count;
}

}  // namespace

int clear_callbacks() {
  return clear_matching([](job_id_t, job_level_t) { return true; });
}
int clear_callbacks(job_id_t id) {
  return clear_matching([id](job_id_t i, job_level_t) { return i == id; });
}
int clear_callbacks(job_level_t level) {
  return clear_matching([level](job_id_t, job_level_t l) { return l >= level; });
}
int clear_callbacks(job_id_t id, job_level_t level) {
  return clear_matching([id, level](job_id_t i, job_level_t l) { return i == id && l >= level; });
}

}  // namespace vesmor
