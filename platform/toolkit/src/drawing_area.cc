/*
 * Keeps a drawing as a list of operations. Between beginDraw() and endDraw() the drawing calls go
 * through record(), which appends to recording_; endDraw() makes that list the current drawing,
 * drawn_. A change is told only when the new list differs from the old one.
 */
#include "platform/toolkit/drawing_area.h"

#include "internal.h"

namespace {

WSCbase* create_area(WSCbase* parent, const char* name) {
  return new WSCvdrawingArea(parent, name);
}

const bool registered = [] {
  WSCbase::setCreateHandler("WSCvdrawingArea", create_area);
  return true;
}();

}  // namespace

WSCclassInformation* WSCvdrawingArea::getClassInformation() {
  static WSCclassInformation info("WSCvdrawingArea", WSCbase::getClassInformation());
  return &info;
}

WSCvdrawingArea::WSCvdrawingArea(WSCbase* parent, const char* name) : WSCbase(parent, name) {
  makeOwnDevice();
}

// Calling it again before endDraw() throws away what was recorded so far; drawn_ stays as it is.
void WSCvdrawingArea::beginDraw() {
  drawing_ = true;
  recording_.clear();
}

bool WSCvdrawingArea::endDraw() {
  if (!drawing_) return false;
  drawing_ = false;
  // Redrawing the same picture succeeds but tells no change.
  if (recording_ == drawn_) return true;
  drawn_.swap(recording_);
  recording_.clear();
  platform::toolkit::detail::tell_changed(this, "drawing");
  return true;
}

bool WSCvdrawingArea::record(WSCdrawOperation::Kind kind, const WSCvariant& color, short x,
                             short y, short width, short height, long font, const char* text) {
  short number = platform::toolkit::detail::color_number(color);
  // A refused operation leaves the list untouched. Once kMaxOperations are recorded, later ones
  // are dropped and the earlier ones are kept.
  if (!drawing_ || number < 0 || recording_.size() >= kMaxOperations) return false;
  WSCdrawOperation& op = recording_.emplace_back();
  op.kind = kind;
  op.color = number;
  op.x = x;
  op.y = y;
  op.width = width;
  op.height = height;
  op.font = font;
  op.text = text ? text : "";
  return true;
}

bool WSCvdrawingArea::setBackColor(const WSCvariant& color) {
  // The background is one more entry in the list, so it too is refused outside beginDraw() and
  // endDraw().
  return record(WSCdrawOperation::BACKGROUND, color);
}

bool WSCvdrawingArea::fillRect(short x, short y, short width, short height,
                               const WSCvariant& color) {
  return record(WSCdrawOperation::FILL_RECT, color, x, y, width, height);
}

bool WSCvdrawingArea::drawString(short x, short y, short width, short height, long font,
                                 const WSCvariant& color, const char* text) {
  return record(WSCdrawOperation::DRAW_STRING, color, x, y, width, height, font, text);
}
