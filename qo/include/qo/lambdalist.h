// Parsed lambda lists. A lambda list such as (a (b c) &optional (d 1) &rest r
// &key k :flag f &aux (x 2)) becomes a chain of entries, one per parameter;
// a nested list becomes one entry holding a chain of its own. Closures own
// the chain of their lambda list; "list-bind" carries its chain in the code
// inside a QoDynamicObjectForPointer<llstruct_t>.
#ifndef QO_LAMBDALIST_H
#define QO_LAMBDALIST_H

#include <cstdint>

#include "qo/base.h"
#include "qo/element.h"

struct llstruct_t {
  enum : uint8_t { REGULAR, NESTED, REST, AUX, OPTIONAL, KEY, EMPTY };
  enum : uint8_t { PAIR_KEY, FLAG_KEY, REST_KEY };

  llstruct_t* next_struc = nullptr;
  union {
    char const* var_sym;  // interned; every type but NESTED
    llstruct_t* nested;   // NESTED
  };
  char const* key_sym = nullptr;  // KEY: the interned ":" + name
  qo_element_t expr;              // the default form; false for a flag key
  unsigned type : 3;
  unsigned variable_already_exists : 1;  // the name occurs earlier in the list
  unsigned keytype : 2;

  llstruct_t() : var_sym(nullptr), type(EMPTY), variable_already_exists(0), keytype(PAIR_KEY) {}
  llstruct_t(llstruct_t const&) = delete;
  llstruct_t& operator=(llstruct_t const&) = delete;
  // Deletes the nested chain and every entry after this one.
  ~llstruct_t();

  // Fillers of an empty entry.
  void regular(char const* name, bool exists) { _name(REGULAR, name, exists); }
  void rest(char const* name, bool exists) { _name(REST, name, exists); }
  void optional(char const* name, qo_element_t const& init, bool exists) {
    _name(OPTIONAL, name, exists);
    expr = init;
  }
  void aux(char const* name, qo_element_t const& init, bool exists) {
    _name(AUX, name, exists);
    expr = init;
  }
  void pair_key(char const* name, qo_element_t const& init, bool exists) {
    __key(name, exists, PAIR_KEY);
    expr = init;
  }
  void flag_key(char const* name, bool exists) {
    __key(name, exists, FLAG_KEY);
    expr.f();
  }
  void rest_key(char const* name, bool exists) { __key(name, exists, REST_KEY); }
  void __key(char const* name, bool exists, unsigned kind);
  void nest(llstruct_t* chain) {
    type = NESTED;
    nested = chain;
  }
  void next(llstruct_t* entry) { next_struc = entry; }

  // Marks, for the collector, the default forms of the chain from here on.
  void gc_mark_objects();
  // Cuts the default forms of the chain from here on, inside a collection.
  void cut(qo_base_t::Isolator& iso);

 private:
  void _name(unsigned kind, char const* name, bool exists) {
    type = kind;
    var_sym = name;
    variable_already_exists = exists;
  }
};

// Declared in qo/eval.h as well: parses a lambda list (null for the empty
// list) into a chain the caller owns; `count`, when given, receives the
// number of distinct names. Null for a malformed list, and for one that
// names no parameter.
llstruct_t* parse_lambdalist(qo_cons_t* list, short* count);

// The number of entries when each is a required parameter whose name occurs
// once; -1 otherwise.
short _required_only_count(llstruct_t const* chain);
// The first key entry from e on; null when there is none.
llstruct_t* _has_keyword(llstruct_t* e);
// Among the key entries that follow one another from e, the one whose
// keyword is `name` (interned); null when there is none.
llstruct_t* _is_keyword_variable(char const* name, llstruct_t* e);

#endif
