// The toolkit's drawing area: a widget whose `onExpose` (or WSEV_EXPOSE procedure) draws it with
// a few primitives between `beginDraw` and `endDraw`.
//
// The drawing is recorded as a list of operations, never drawn on the spot: `endDraw` makes the
// list the area's drawing (`getOperations`), which the backend replays whenever it draws the area
// (fill the area, fill rectangles, draw texts, in order, clipped to the area). When the new list
// differs from the one before, the backend is told ("drawing"). `onExpose` runs when the area is
// shown (its window made, or shown again) and after `redraw()`, as for every widget.
#ifndef PLATFORM_TOOLKIT_DRAWING_AREA_H
#define PLATFORM_TOOLKIT_DRAWING_AREA_H

#include <string>
#include <vector>

#include "platform/toolkit/object.h"

// One recorded drawing operation. Coordinates are relative to the area's top-left corner.
struct WSCdrawOperation {
  enum Kind {
    BACKGROUND,   // fill the whole area with `color`
    FILL_RECT,    // fill the box with `color`
    DRAW_STRING,  // draw `text` (default encoding) in font number `font` and `color`, from the
                  // box's left edge, centred in its height, clipped to the box
  };
  Kind kind = BACKGROUND;
  short color = 0;  // a colour number (color.h)
  short x = 0, y = 0, width = 0, height = 0;
  long font = 0;
  std::string text;

  bool operator==(const WSCdrawOperation&) const = default;
};

class WSCvdrawingArea : public WSCbase {
 public:
  // At most this many operations between `beginDraw` and `endDraw`; later ones are refused.
  static constexpr std::size_t kMaxOperations = 100000;

  WSCvdrawingArea(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }

  // Starts a new drawing (one begun and not ended is dropped).
  void beginDraw();
  // Ends the drawing: it becomes the area's drawing. False when none was begun.
  bool endDraw();
  bool isDrawing() const { return drawing_; }

  // The primitives. A colour is a name, "#rrggbb" or a colour number. Each answers false, and
  // records nothing, outside `beginDraw` .. `endDraw`, for an unknown colour, or past
  // kMaxOperations.
  bool setBackColor(const WSCvariant& color);
  bool fillRect(short x, short y, short width, short height, const WSCvariant& color);
  bool drawString(short x, short y, short width, short height, long font,
                  const WSCvariant& color, const char* text);

  // The area's drawing: the operations of the last drawing ended.
  const std::vector<WSCdrawOperation>& getOperations() const { return drawn_; }

 private:
  bool record(WSCdrawOperation::Kind kind, const WSCvariant& color, short x = 0, short y = 0,
              short width = 0, short height = 0, long font = 0, const char* text = nullptr);

  bool drawing_ = false;
  std::vector<WSCdrawOperation> recording_;
  std::vector<WSCdrawOperation> drawn_;
};

#endif  // PLATFORM_TOOLKIT_DRAWING_AREA_H
