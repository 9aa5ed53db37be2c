#include "qo/interfaces.h"

#include "qo/gc.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_BufferBase_TypeName_, "buffer");
QO_SYMREGISTER(SYM_DirectPointerInterface_TypeName_, "direct-pointer");

int DirectPointerInterface::get_object_size() const { return sizeof(DirectPointerInterface); }

char const* DirectPointerInterface::type_of(int n) const {
  return n == 0 ? SYM_DirectPointerInterface_TypeName_ : qo_base_t::type_of(n - 1);
}

// A view of a buffer inherits its root; a view of other storage that can
// move has that storage as root.
static BufferRootInterface const* root_of(qo_base_t* owner) {
  if (BufferBase* b = dynamic_cast<BufferBase*>(owner)) return b->get_root();
  return dynamic_cast<BufferRootInterface*>(owner);
}

BufferBase::BufferBase(long long count, int element_size, qo_base_t* owner)
    : count(count),
      element_size(element_size),
      byte_size(count * element_size),
      owner(owner),
      root(root_of(owner)) {}

int BufferBase::get_object_size() const { return sizeof(BufferBase); }

char const* BufferBase::type_of(int n) const {
  return n == 0 ? SYM_BufferBase_TypeName_ : qo_base_t::type_of(n - 1);
}

void BufferBase::gc_work() { GCAdmin._mark(owner); }

void BufferBase::_isolate(Isolator& iso) { iso.unbind(owner); }
