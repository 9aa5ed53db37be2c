// What the backend's own files share and nothing outside them sees.
#ifndef PLATFORM_TOOLKIT_FLTK_INTERNAL_H
#define PLATFORM_TOOLKIT_FLTK_INTERNAL_H

#include "platform/toolkit/services.h"

namespace platform::toolkit::fltk {

// Points FLTK's font slots at faces that hold kana and kanji.
void map_fonts();

// The desktop services drawn by FLTK.
DesktopServices& desktop();

}  // namespace platform::toolkit::fltk

#endif  // PLATFORM_TOOLKIT_FLTK_INTERNAL_H
