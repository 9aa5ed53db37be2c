#include "telmar/KAV-balloonhelp.h"

void get_balloonhelp_info(WSCwindow** window, WSCwindow** owner) {
  *window = nullptr;
  *owner = nullptr;
}

void balloonhelp_close() {}
