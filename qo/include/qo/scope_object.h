// The scope object: a saved lexical scope made into a value, an ordered list
// of named variable cells. "save-scope" and "copy-scope" make one from the
// locals visible at the call (sharing their cells or holding copies); "scope"
// and "scope'" bring its variables into view again. It prints as
// ##{SCOPE (x . 1)PERMEABLE(y . 2)} when exact, and the reader's "SCOPE"
// decoder turns that text back into a scope object with fresh cells.
#ifndef QO_SCOPE_OBJECT_H
#define QO_SCOPE_OBJECT_H

#include <list>

#include "qo/data.h"

extern char const* SYM_PERMEABLE;  // "PERMEABLE"

class qo_scope_object_t : public qo_base_t {
 public:
  struct varinfo_t {
    bool permeable;   // passed on to closures and scopes made where it is in view
    char const* sym;  // interned
    QoSmartPointer<qo_var_t> var;

    varinfo_t(char const* sym, qo_var_t* var, bool permeable)
        : permeable(permeable), sym(sym), var(var) {}
    void unbind(Isolator& iso) { iso.unbind(var); }
  };

  std::list<varinfo_t> entries;  // innermost first when saved from an environment

  int get_object_size() const override { return sizeof(qo_scope_object_t); }
  void gc_work() override;
  // Chains each entry's name, flag and the structural hash of its value, so
  // that equal scope objects hash alike.
  unsigned _hashval(unsigned seed) override;
  // "##(SCOPE)"; exact: the re-readable sharp list.
  void write(QoOutput& out, bool exact) override;
  // The same names and flags in the same order, holding equal values.
  bool equal(qo_base_t* other) override;
  void _isolate(Isolator& iso) override;

  // The reader's decoder of ##{SCOPE ...}: each element is PERMEABLE, which
  // marks the next entry, or (name . value). False for anything else.
  static bool sharplist_decoder(qo_cons_t* args, qo_element_t& out);
};

#endif
