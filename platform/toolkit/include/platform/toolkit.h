// platform/toolkit: the GUI toolkit layer. One header per area; this one includes them all.
#ifndef PLATFORM_TOOLKIT_H
#define PLATFORM_TOOLKIT_H

#include "platform/toolkit/text.h"
#include "platform/toolkit/thread.h"

#endif  // PLATFORM_TOOLKIT_H
