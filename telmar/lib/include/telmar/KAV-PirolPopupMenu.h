// KAV-PirolPopupMenu: popup menus. No popup menu exists yet, so no popup cycle is ever on.
#ifndef TELMAR_KAV_PIROLPOPUPMENU_H
#define TELMAR_KAV_PIROLPOPUPMENU_H

class MyPopupMenu {
 public:
  // Whether a popup menu cycle is on.
  static bool now_popuped() { return false; }
};

#endif  // TELMAR_KAV_PIROLPOPUPMENU_H
