// The toolkit's timer: a non-visual object that ticks every "interval" milliseconds while
// "running" is true; with "cont" false it ticks once and stops ("running" reads false again).
// Each tick is due one interval after the previous one was due, so intervals stay exact.
#ifndef PLATFORM_TOOLKIT_TIMER_H
#define PLATFORM_TOOLKIT_TIMER_H

#include <cstdint>

#include "platform/toolkit/loop.h"
#include "platform/toolkit/object.h"

class WSCvtimer : public WSCbase {
 public:
  WSCvtimer(WSCbase* parent, const char* name);
  ~WSCvtimer() override;

  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_TOPLEVEL; }

  // Each tick calls `onActivate()`, which runs the WSEV_ACTIVATE procedures.

 protected:
  void propertyChanged(const std::string& name) override;

 private:
  void arm(platform::toolkit::TimePoint due);
  void disarm();
  std::uint64_t serial_;
  bool armed_ = false;
  platform::toolkit::TimePoint due_{};
};

#endif  // PLATFORM_TOOLKIT_TIMER_H
