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

}  // namespace

WSCvtimer::WSCvtimer(WSCbase* parent, const char* name)
    : WSCbase(parent, name), serial_(platform::toolkit::detail::next_serial()) {}

WSCvtimer::~WSCvtimer() { disarm(); }

WSCclassInformation* WSCvtimer::getClassInformation() {
  static WSCclassInformation info("WSCvtimer", WSCbase::getClassInformation());
  return &info;
}

void WSCvtimer::onActivate() { execProcedure(WSEV_ACTIVATE); }

// A change of "running", "interval" or "cont" starts the timer afresh from now while it runs.
void WSCvtimer::propertyChanged(const std::string& name) {
  if (name != "running" && name != "interval" && name != "cont") return;
  disarm();
  if (getPropertyV("running").getBool()) {
    long interval = std::max(1L, getPropertyV("interval").getLong());
    arm(platform::toolkit::now() + std::chrono::milliseconds(interval));
  }
}

void WSCvtimer::arm(platform::toolkit::TimePoint due) {
  due_ = due;
  armed_ = true;
  platform::toolkit::detail::schedule(due, serial_, [this] {
    armed_ = false;
    if (getPropertyV("cont").getBool()) {
      long interval = std::max(1L, getPropertyV("interval").getLong());
      auto next = due_ + std::chrono::milliseconds(interval);
      auto t = platform::toolkit::now();
      arm(next > t ? next : t + std::chrono::milliseconds(interval));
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
