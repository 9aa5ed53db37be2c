// The structure: an array of fields tagged with a type name, an interned
// symbol text. Two structures are of one type exactly when their names are
// the same pointer; the name guards assignment and, when asked, field access.
// Fields are addressed by position, never through the index rules, which a
// structure has as an array.
#ifndef QO_STRUCT_H
#define QO_STRUCT_H

#include "qo/array.h"

// The interned type name "struct".
extern char const* SYM_qo_struct_t_TypeName_;

class qo_struct_t : public qo_array_t {
 public:
  // n nil fields; name is kept, not copied.
  qo_struct_t(char const* name, int n) : qo_array_t(n), struct_name(name) {}

  // "struct", then the array's chain.
  char const* type_of(int n) const override;
  // True for a structure of the same type name and equal fields. An array
  // never equals a structure this way, though the array's own `equal` may
  // say true: `equal?` asks its first operand.
  bool equal(qo_base_t* other) override;

  char const* get_struct_name() const { return struct_name; }
  // The field at position i; null when there is none.
  qo_element_t* refer(long long i);
  // A new, uncounted structure of this type whose fields share this one's values.
  qo_struct_t* dup();
  // Takes other's field values; false, changing nothing, when the type
  // names or the field counts differ.
  bool assign(qo_struct_t* other);

 private:
  char const* struct_name;
};

// The structure a value holds; null for any other value.
qo_struct_t* qo_get_struct(qo_element_t const& v);

#endif
