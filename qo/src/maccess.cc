/*
 * Keeps a table from element type names to their sizes and their buffer and pointer factories, and
 * creates objects through it. A static object fills the table during start-up; a lookup of a name
 * without an entry, or without the wanted factory, gives null, and its size is 0.
 */
#include "qo/maccess.h"

#include <type_traits>

#include "qo/buffer.h"
#include "qo/generic.h"

namespace maccess {

// Built on first use, so registration doesn't depend on the construction order of static objects,
// and never deleted.
std::map<qo_symbol_t, _info_t>& infomap() {
  static auto* map = new std::map<qo_symbol_t, _info_t>;
  return *map;
}

void _register_info(char const* name, _info_t const& info) {
  infomap()[qo_symbol_get(name)] = info;
}

_info_t const* _find_info(char const* name) {
  auto& map = infomap();
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

qo_base_t* make_buffer(char const* name, long long count, void* memory, qo_base_t* owner) {
  _info_t const* info = _find_info(name);
  return info && info->make_buffer ? info->make_buffer(count, memory, owner) : nullptr;
}

qo_base_t* make_directptr(char const* name, qo_region_t const& region, long long at) {
  _info_t const* info = _find_info(name);
  return info && info->make_directptr ? info->make_directptr(region, at) : nullptr;
}

int size_of_type(char const* name) {
  _info_t const* info = _find_info(name);
  return info ? info->size : 0;
}

}  // namespace maccess

namespace {

template <class... T> void register_types(generic::type_list<T...>) {
  (maccess::_register_info(generic::name_of_type<T>(),
                           {qo_make_buffer<T>, qo_make_directptr<T>, sizeof(T), std::is_arithmetic_v<T>}),
   ...);
}

// One entry per element type, in the list's order.
struct registrar_t {
  registrar_t() { register_types(generic::element_types()); }
} const registrar;

}  // namespace
