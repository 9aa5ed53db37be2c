// platform/toolkit: the GUI toolkit layer. One header per area; this one includes them all.
#ifndef PLATFORM_TOOLKIT_H
#define PLATFORM_TOOLKIT_H

#include "platform/toolkit/backend.h"
#include "platform/toolkit/color.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/drawing_area.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/index_form.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/list.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/menu.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/procedure.h"
#include "platform/toolkit/socket.h"
#include "platform/toolkit/string.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/thread.h"
#include "platform/toolkit/timer.h"
#include "platform/toolkit/variant.h"
#include "platform/toolkit/widget.h"
#include "platform/toolkit/window_state.h"

#endif  // PLATFORM_TOOLKIT_H
