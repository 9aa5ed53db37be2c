// The element type registry: makes typed buffers and direct pointers when the
// element type is known only by name at run time (a script passes `int16` as
// a symbol). One entry per element type, filled at library load.
#ifndef QO_MACCESS_H
#define QO_MACCESS_H

#include <map>

#include "qo/base.h"
#include "qo/symbol.h"

struct qo_region_t;

namespace maccess {

struct _info_t {
  // A new buffer of count elements: over memory, a view recording owner;
  // with null memory, storage of its own.
  qo_base_t* (*make_buffer)(long long count, void* memory, qo_base_t* owner);
  // A new writable direct pointer at byte position at of region.
  qo_base_t* (*make_directptr)(qo_region_t const& region, long long at);
  // Bytes per element.
  int size;
  // Whether the type is a number: only numbers may view each other's bytes.
  bool numeric;
};

// The registry, keyed by interned name pointer. Made empty by the first call,
// whatever the order of static initialisation, and never destroyed.
std::map<qo_symbol_t, _info_t>& infomap();

// Interns name and stores a copy of info under it, replacing an earlier entry.
void _register_info(char const* name, _info_t const& info);

// The entry of an interned name; null for a name without one. The lookup
// does not intern: a text that was never interned is not found.
_info_t const* _find_info(char const* name);

// Each answers null (0) when the name has no entry or the entry no maker.
qo_base_t* make_buffer(char const* name, long long count, void* memory, qo_base_t* owner);
qo_base_t* make_directptr(char const* name, qo_region_t const& region, long long at);
int size_of_type(char const* name);

}  // namespace maccess

#endif
