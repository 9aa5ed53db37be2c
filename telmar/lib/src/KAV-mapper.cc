#include "telmar/KAV-mapper.h"

#include <vector>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/timer.h"
#include "telmar/KAV-PirolPopupMenu.h"
#include "telmar/KAV-balloonhelp.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-wrapper.h"
#include "telmar/texts.h"

std::deque<WSChandle<WSCwindow>> wndque;

namespace {

// The mapper's timer: each tick runs mapping().
class ClockTimer : public WSCvtimer {
 public:
  ClockTimer() : WSCvtimer(nullptr, "objname_tmp3928") {}
  void onActivate() override { mapping(); }
};

WSChandle<ClockTimer> timer;

// Balloon state of the previous tick: its owner, when that owner was first seen, the pointer.
WSCwindow* ow = nullptr;
long clk = 0;
short x = 0, y = 0;

void start_timer() {
  if (timer) return;
  auto* t = new ClockTimer;
  t->initialize();
  t->setPropertyV("interval", 200);
  t->setPropertyV("cont", true);
  t->setPropertyV("running", true);
  timer = WSChandle<ClockTimer>(t);
}

// Stops the timer; it is deleted from the loop, never from inside its own tick.
void stop_timer() {
  ClockTimer* t = timer.get();
  if (!t) return;
  timer.reset();
  t->setPropertyV("running", false);
  platform::toolkit::post([t] { delete t; }, t);
}

bool shown(const WSChandle<WSCwindow>& entry) { return entry && entry->getVisible(); }

void remember_pointer() { WSGIappMouse()->getMousePosition(&x, &y); }

}  // namespace

void mapper_push(WSCbase* object) {
  auto* window = dynamic_cast<WSCwindow*>(object->cast("WSCwindow"));
  if (!window) {
    messagebox_Ok("KAV-mapper", "not a window", telmar::texts::understood);
    return;
  }
  if (Wrapper(window).visible()) {
    wndque.push_front(WSChandle<WSCwindow>(window));
    start_timer();  // when the stack was empty
    return;
  }
  if (dynamic_cast<WSCbaseDialog*>(window) && !wndque.empty()) mapping();
}

void mapping() {
  if (wndque.empty()) {
    stop_timer();
    return;
  }
  fix_balloonstatus();
  if (shown(wndque.front())) {
    WSCwindow* top = wndque.front().get();
    if ((WSGIappMouse()->getMouseStatus() & 0x700) == 0 && !MyPopupMenu::now_popuped() &&
        !messagewnd_now_showing()) {
      WindowWrapper(top).map_top();
      if (dynamic_cast<WSCbaseDialog*>(top) && WSGIappDev()->getModalClient() != top) {
        WSGIappDev()->setModalClient(top);
        WSGIappDev()->setDialogFocus(top);
      }
    }
  } else {
    wndque.pop_front();
    if (wndque.empty())
      stop_timer();
    else
      mapping();
  }
  // Sweep: the windows above the first hidden one below the top are taken off and hidden with
  // it. They are taken off before any is hidden, as hiding runs their procedures, which may come
  // back here.
  for (std::size_t i = 1; i < wndque.size(); ++i) {
    if (!wndque[i] || wndque[i]->getVisible()) continue;
    std::vector<WSChandle<WSCwindow>> above(wndque.begin(), wndque.begin() + static_cast<long>(i));
    wndque.erase(wndque.begin(), wndque.begin() + static_cast<long>(i));
    for (const WSChandle<WSCwindow>& entry : above)
      if (entry) entry->setVisible(false);
    break;
  }
  if (wndque.empty()) stop_timer();
}

int fix_balloonstatus() {
  WSCwindow *balloon, *owner;
  get_balloonhelp_info(&balloon, &owner);
  if (!balloon) return 0;
  if (!wndque.empty() && wndque.front().get() == balloon) {
    if (wndque.size() >= 2 && wndque[1].get() != owner) {
      wndque.front().reset();
      balloonhelp_close();
      return 1;
    }
    if (owner != ow) {
      clk = WSGFclocktime();
      ow = owner;
      remember_pointer();
      return 0;
    }
    if (WSGFclocktime() - clk <= 750) {
      remember_pointer();
      return 0;
    }
    short mx, my;
    WSGIappMouse()->getMousePosition(&mx, &my);
    if (mx == x && my == y) return 0;
    wndque.front().reset();
    balloonhelp_close();
    ow = nullptr;
    return 0;
  }
  ow = nullptr;
  for (WSChandle<WSCwindow>& entry : wndque)
    if (entry.get() == balloon) {
      entry.reset();
      balloonhelp_close();
      return 1;
    }
  return 0;
}

bool mapper_has_window() { return !wndque.empty(); }
