// What the library's form builders share: binding a "new_ep" procedure and setting a list of
// properties in order.
#ifndef TELMAR_SRC_FORMS_H
#define TELMAR_SRC_FORMS_H

#include <initializer_list>

#include "platform/toolkit/object.h"

namespace telmar::forms {

inline void bind(WSCbase* object, long trigger, WSCprocedureFunction function, const char* name) {
  auto* procedure = new WSCprocedure("new_ep", trigger);
  procedure->setFunction(function, name);
  object->addProcedure(procedure);
}

struct Property {
  const char* name;
  WSCvariant value;
};

inline void set_all(WSCbase* object, std::initializer_list<Property> properties) {
  for (const Property& p : properties) object->setPropertyV(p.name, p.value);
}

}  // namespace telmar::forms

#endif  // TELMAR_SRC_FORMS_H
