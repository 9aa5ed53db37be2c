// list_info: what a script may open. The two listing built-ins answer (name . port id) pairs:
// the MIDI ports of the direction, then the device programs running in the link folder. Port
// ids below 1000000 are port indexes; a device program gets a number from 1000000 up the first
// time a listing meets it, and keeps it while its program runs; a listing that finds it gone
// forgets it.
//
// The table of device programs is script state: it is read and changed under the execution lock.
// A listing runs wholly under it: it reads the titles the programs publish in the link folder
// and waits for none of them, so it holds up no timer or callback for longer than that.
#ifndef VESMOR_LIST_INFO_H
#define VESMOR_LIST_INFO_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

class qo_cons_t;

namespace vesmor {

constexpr int first_vdev_number = 1000000;

// One device program met by a listing. `invdev_name` names its output side, which the runtime
// lists as an input; `outvdev_name` its input side, listed as an output.
struct vdev_info_t {
  int vdev_num = 0;
  std::uint64_t hwnd = 0;  // its link handle
  std::string invdev_name;
  std::string outvdev_name;
};

// The device programs of the last listing, by ascending handle.
extern std::map<std::uint64_t, vdev_info_t>& vdev_map;
// The handles of the programs met by the listing under way.
extern std::set<std::uint64_t>& _cur_vdev_hwnds;
// The number the next new device program gets; numbers are never given out twice.
extern int vdev_next_number;

// The link folder listings look in: the one set by `vesmor::set_vdev_dir`, else the link
// layer's default (VESMOR_VDEV_DIR, ...).
std::string vdev_dir();

// Takes a line of the link layer: each joins the verbose trace, and the first that refuses the
// link folder (a symbolic link, another user's, writable by others) is also said as a warning,
// since no device program can then be listed.
void link_said(std::string const& line);

// The link handle of the device program numbered `vdev_num` in the last listing; none for any
// other number, ports' included.
std::optional<std::uint64_t> fetch_vdev_hwnd(int vdev_num);

// Lists the device programs running in the link folder into `vdev_map` and appends a pair (its
// input or output name, its number) for each to `list` (null: a new list). Answers the list's
// head.
qo_cons_t* _scan_vdev(qo_cons_t* list, bool for_invdev);

// Splits a device program's title "VESMORVIRTUALMIDIDEVICE:" NN NAME1 MM NAME2 (NN and MM two
// decimal digits giving the byte lengths) into its names: NAME1 is its input side (`outname_r`),
// NAME2 its output side (`inname_r`); bytes after NAME2 are ignored. False, with the names
// untouched, for another prefix, length fields that are not two digits, or names that run past
// the end of the title.
bool _split_vdevname(std::string_view wndtitle, std::string& inname_r, std::string& outname_r);

}  // namespace vesmor

#endif
