// The toolkit's colours: colour names and "#rrggbb" texts map to 16-bit colour numbers, and a
// number to its colour. A number is given to a colour (a red, green, blue triple) the first time
// it is asked for and stays its number for the life of the process; names of the same triple
// share it. Names are the CSS basic colours and "tomato", in any letter case.
#ifndef PLATFORM_TOOLKIT_COLOR_H
#define PLATFORM_TOOLKIT_COLOR_H

#include <string_view>

class WSDcolor {
 public:
  WSDcolor(int r, int g, int b) : r_(r), g_(g), b_(b) {}
  // Components 0 to 255.
  void getRGB(int& r, int& g, int& b) const {
    r = r_;
    g = g_;
    b = b_;
  }

 private:
  int r_, g_, b_;
};

class WSCcolorSet {
 public:
  // The colour's number; -1 for an unknown name or a malformed "#rrggbb" (exactly six hex
  // digits after "#"). Numbers start at 1.
  short getColorNo(std::string_view name);
  // The colour of a number; null for a number no colour has.
  const WSDcolor* getColor(short number) const;
};

// The application's colour set. Safe to use from any thread.
WSCcolorSet* WSGIappColorSet();

#endif  // PLATFORM_TOOLKIT_COLOR_H
