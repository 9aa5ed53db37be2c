// The toolkit's widget classes as objects: their class records, object types and registration
// by name. What a widget does (geometry, input, drawing) belongs to its class's own header.
#ifndef PLATFORM_TOOLKIT_WIDGET_H
#define PLATFORM_TOOLKIT_WIDGET_H

#include "platform/toolkit/object.h"

// A form: a visual container of widgets.
class WSCform : public WSCbase {
 public:
  WSCform(WSCbase* parent, const char* name) : WSCbase(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }
};

// A window: a form that stands on its own.
class WSCwindow : public WSCform {
 public:
  WSCwindow(WSCbase* parent, const char* name) : WSCform(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_TOPLEVEL | WS_OBJECT_VISUAL; }
};

// A label.
class WSCvlabel : public WSCbase {
 public:
  WSCvlabel(WSCbase* parent, const char* name) : WSCbase(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }
};

#endif  // PLATFORM_TOOLKIT_WIDGET_H
