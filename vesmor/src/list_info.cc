// list_info: the listing built-ins and the table of device programs.
#include "list_info.h"

#include <atomic>
#include <vector>

#include "common.h"
#include "platform/link.h"
#include "platform/midi.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "qo/string.h"

namespace vesmor {

// Never destroyed, as the folder setting below: a process may end without shutdown while a timer
// lists and opens devices.
std::map<std::uint64_t, vdev_info_t>& vdev_map = *new std::map<std::uint64_t, vdev_info_t>;
std::set<std::uint64_t>& _cur_vdev_hwnds = *new std::set<std::uint64_t>;
int vdev_next_number = first_vdev_number;

namespace {

constexpr std::string_view title_prefix = "VESMORVIRTUALMIDIDEVICE:";

std::string& vdev_dir_setting = *new std::string;

// Takes one name from the front of `rest`: two decimal digits, then that many bytes, of which
// those before a zero byte make the name.
bool take_name(std::string_view& rest, std::string& name) {
  if (rest.size() < 2 || rest[0] < '0' || rest[0] > '9' || rest[1] < '0' || rest[1] > '9')
    return false;
  const std::size_t length = static_cast<std::size_t>((rest[0] - '0') * 10 + (rest[1] - '0'));
  rest.remove_prefix(2);
  if (rest.size() < length) return false;
  const std::string_view bytes = rest.substr(0, length);
  name.assign(bytes.substr(0, bytes.find('\0')));
  rest.remove_prefix(length);
  return true;
}

// Appends (name . id) after `tail`, or starts the list at `head` when there is no tail yet.
void append_pair(qo_cons_t*& head, qo_cons_t*& tail, std::string const& name, int id) {
  qo_element_t text = qo_element_t().set_dynamic(new qo_string_t(name.c_str(), true));
  qo_element_t pair = qo_element_t().set_dynamic(new qo_cons_t(text, qo_element_t().integer(id)));
  qo_cons_t* cell = new qo_cons_t(pair);
  if (tail)
    tail->part_cdr.set_dynamic(cell);
  else
    head = cell;
  tail = cell;
}

// Records the device programs running now in `vdev_map`: a program met for the first time gets
// the next number, one met before keeps its number under the names it publishes now.
void refresh_vdev_map(std::vector<platform::link::Device> const& running) {
  _cur_vdev_hwnds.clear();
  for (platform::link::Device const& device : running) {
    std::string inname, outname;
    if (!_split_vdevname(device.title, inname, outname)) {
      VESMOR_TRACE("list_info", "device program %llu skipped: malformed title\n",
                   static_cast<unsigned long long>(device.handle));
      continue;
    }
    auto [entry, added] = vdev_map.try_emplace(device.handle);
    vdev_info_t& info = entry->second;
    if (added) {
      info.vdev_num = vdev_next_number++;
      info.hwnd = device.handle;
    }
    info.invdev_name = std::move(inname);
    info.outvdev_name = std::move(outname);
    _cur_vdev_hwnds.insert(device.handle);
  }
}

qo_element_t list_devices(platform::midi::Direction direction, int argc, QoEvaluatorBase* ev) {
  if (argc > 0) return ev->return_error("too many arguments specified");
  qo_cons_t* head = nullptr;
  qo_cons_t* tail = nullptr;
  std::vector<std::string> const ports = platform::midi::port_names(direction);
  for (std::size_t i = 0; i < ports.size(); ++i) append_pair(head, tail, ports[i], static_cast<int>(i));
  head = _scan_vdev(head, direction == platform::midi::Direction::in);
  return head ? qo_element_t().set_dynamic(head) : qo_element_t();
}

qo_element_t _midi_list_win_indevs(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return list_devices(platform::midi::Direction::in, argc, ev);
}

qo_element_t _midi_list_win_outdevs(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  return list_devices(platform::midi::Direction::out, argc, ev);
}

std::list<func_register_t>& funcs = vesmor_funcs(VESMOR_FUNCS_LIST_INFO);

__func_register__ __fr__list_win_indevs("midi::list-win-indevs", _midi_list_win_indevs, funcs);
__func_register__ __fr__list_win_outdevs("midi::list-win-outdevs", _midi_list_win_outdevs, funcs);

}  // namespace

void link_said(std::string const& line) {
  VESMOR_TRACE("link", "%s\n", line.c_str());
  static std::atomic<bool> told_refused{false};
  if (line.starts_with("link folder ") && line.find(" refused: ") != std::string::npos &&
      !told_refused.exchange(true))
    warn_printf("device programs not listed: %s\n", line.c_str());
}

void set_vdev_dir(char const* dir) { vdev_dir_setting = dir ? dir : ""; }

std::string vdev_dir() {
  return vdev_dir_setting.empty() ? platform::link::default_folder() : vdev_dir_setting;
}

std::optional<std::uint64_t> fetch_vdev_hwnd(int vdev_num) {
  for (auto const& [hwnd, info] : vdev_map)
    if (info.vdev_num == vdev_num) return hwnd;
  return std::nullopt;
}

qo_cons_t* _scan_vdev(qo_cons_t* list, bool for_invdev) {
  refresh_vdev_map(platform::link::enumerate(vdev_dir()));
  qo_cons_t* tail = list;
  while (tail && tail->next_cons()) tail = tail->next_cons();
  for (auto it = vdev_map.begin(); it != vdev_map.end();) {
    if (!_cur_vdev_hwnds.count(it->first)) {
      it = vdev_map.erase(it);
      continue;
    }
    append_pair(list, tail, for_invdev ? it->second.invdev_name : it->second.outvdev_name,
                it->second.vdev_num);
    ++it;
  }
  return list;
}

bool _split_vdevname(std::string_view wndtitle, std::string& inname_r, std::string& outname_r) {
  if (!wndtitle.starts_with(title_prefix)) return false;
  std::string_view rest = wndtitle.substr(title_prefix.size());
  std::string first, second;
  if (!take_name(rest, first) || !take_name(rest, second)) return false;
  outname_r = std::move(first);
  inname_r = std::move(second);
  return true;
}

}  // namespace vesmor
