#include "platform/toolkit/timer.h"

#include <algorithm>
#include <chrono>

#include "internal.h"

namespace {

WSCbase* create_timer(WSCbase* parent, const char* name) { return new WSCvtimer(parent, name); }

const bool registered = [] {
  WSCbase::setCreateHandler("WSCvtimer", create_timer);
  return true;
}();

// The interval as a duration: at least 1 ms, so that a timer never ticks twice at one time, and at
// most about 24 days, so that no deadline overflows.
std::chrono::milliseconds interval_of(const WSCbase& timer) {
  return std::chrono::milliseconds(
      std::clamp(timer.getPropertyV("interval").getLong(), 1L, 2147483647L));
}

}  // namespace

WSCvtimer::WSCvtimer(WSCbase* parent, const char* name)
    : WSCbase(parent, name), serial_(platform::toolkit::detail::next_serial()) {}

WSCvtimer::~WSCvtimer() { disarm(); }

WSCclassInformation* WSCvtimer::getClassInformation() {
  static WSCclassInformation info("WSCvtimer", WSCbase::getClassInformation());
  return &info;
}

// A change of "running", "interval" or "cont" starts the timer afresh from now while it runs.
void WSCvtimer::propertyChanged(const std::string& name) {
  if (name != "running" && name != "interval" && name != "cont") return;
  disarm();
  if (getPropertyV("running").getBool()) arm(platform::toolkit::now() + interval_of(*this));
}

void WSCvtimer::arm(platform::toolkit::TimePoint due) {
  due_ = due;
  armed_ = true;
  platform::toolkit::detail::schedule(due, serial_, [this] {
    armed_ = false;
    if (getPropertyV("cont").getBool()) {
      // A loop that fell behind the real clock skips the ticks it missed.
      auto next = due_ + interval_of(*this);
      auto t = platform::toolkit::now();
      arm(next > t ? next : t + interval_of(*this));
    } else {
      setPropertyV("running", false);
    }
    platform::toolkit::detail::guarded(getInstanceName(), [this] { onActivate(); });
  });
}

void WSCvtimer::disarm() {
  if (!armed_) return;
  armed_ = false;
  platform::toolkit::detail::unschedule(due_, serial_);
}
