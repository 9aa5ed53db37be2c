#include "platform/toolkit/widget.h"

namespace {

template <class T>
WSCbase* create(WSCbase* parent, const char* name) {
  return new T(parent, name);
}

const bool registered = [] {
  WSCbase::setCreateHandler("WSCform", create<WSCform>);
  WSCbase::setCreateHandler("WSCwindow", create<WSCwindow>);
  WSCbase::setCreateHandler("WSCvlabel", create<WSCvlabel>);
  return true;
}();

}  // namespace

WSCclassInformation* WSCform::getClassInformation() {
  static WSCclassInformation info("WSCform", WSCbase::getClassInformation());
  return &info;
}

WSCclassInformation* WSCwindow::getClassInformation() {
  static WSCclassInformation info("WSCwindow", WSCform::getClassInformation());
  return &info;
}

WSCclassInformation* WSCvlabel::getClassInformation() {
  static WSCclassInformation info("WSCvlabel", WSCbase::getClassInformation());
  return &info;
}
