// The symbol table and the predefined names.
#include "qo/symbol.h"

#include <map>
#include <memory>
#include <string>

namespace {

// One entry. Entries are heap-allocated and never freed or moved, so cstr
// (which points into text) is the name's address for the life of the process.
struct sym_info_t {
  bool fixed;
  char const* cstr;
  std::string text;
};

typedef std::map<_lightstr_t, sym_info_t*> sym_map_t;

// A zero-initialised pointer needs no constructor, so it is valid before any
// static initialiser runs; the map is never destroyed, so no static
// destructor can outlive it.
sym_map_t*& sym_map() {
  static sym_map_t* map;
  return map;
}

}  // namespace

void init_if_needed() {
  if (!sym_map())
    sym_map() = new sym_map_t;
}

qo_symbol_t qo_symbol_get(char const* name) {
  init_if_needed();
  sym_map_t& map = *sym_map();
  _lightstr_t key(name);
  auto it = map.lower_bound(key);
  if (it != map.end() && !(key < it->first))
    return it->second->cstr;
  // Owned here until the map holds it: the map may fail to grow.
  std::unique_ptr<sym_info_t> info(new sym_info_t{false, nullptr, name});
  info->cstr = info->text.c_str();
  key.str = info->cstr;  // the map must never point at the caller's buffer
  map.emplace_hint(it, key, info.get());
  return info.release()->cstr;
}

qo_symbol_t qo_keyword_get(char const* name) {
  return qo_symbol_get(name);
}

bool qo_symbol_fixate(char const* name) {
  init_if_needed();
  auto it = sym_map()->find(_lightstr_t(name));
  if (it == sym_map()->end())
    return false;
  it->second->fixed = true;
  return true;
}

// One global, one maker class and one static maker object per predefined
// name; the objects run in the list's order when the library loads.
#define QO_MAKE_SYM(name, text)                                            \
  char const* SYM_##name;                                                  \
  namespace {                                                              \
  struct _mksym_##name {                                                   \
    _mksym_##name() { SYM_##name = qo_symbol_get(text); }                  \
  } __mksym_obj_##name;                                                    \
  }
#define QO_MAKE_KEY(name, text)                                            \
  char const* KEY_##name;                                                  \
  namespace {                                                              \
  struct _mkkey_##name {                                                   \
    _mkkey_##name() { KEY_##name = qo_symbol_get(text); }                  \
  } __mkkey_obj_##name;                                                    \
  }
QO_PREDEFINED_NAMES(QO_MAKE_SYM, QO_MAKE_KEY)
