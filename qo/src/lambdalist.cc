// Lambda lists: the entries of a parsed list and the parser. The parser
// checks the order of the sections and answers null for anything it cannot
// read; its callers word the error.
#include "qo/lambdalist.h"

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "qo/data.h"
#include "qo/depth.h"
#include "qo/gc.h"
#include "qo/symbol.h"

// ---- entries

llstruct_t::~llstruct_t() {
  if (type == NESTED) delete nested;
  // Iteratively: a long chain must not recurse once per entry.
  for (llstruct_t* e = next_struc; e;) {
    llstruct_t* after = e->next_struc;
    e->next_struc = nullptr;
    delete e;
    e = after;
  }
}

void llstruct_t::__key(char const* name, bool exists, unsigned kind) {
  _name(KEY, name, exists);
  keytype = kind;
  key_sym = qo_keyword_get((":" + std::string(name)).c_str());
}

void llstruct_t::gc_mark_objects() {
  for (llstruct_t* e = this; e; e = e->next_struc) {
    if (e->type == NESTED)
      e->nested->gc_mark_objects();
    else if (e->type != REGULAR && e->type != REST)
      GCAdmin._mark(e->expr);
  }
}

void llstruct_t::cut(qo_base_t::Isolator& iso) {
  for (llstruct_t* e = this; e; e = e->next_struc) {
    if (e->type == NESTED)
      e->nested->cut(iso);
    else
      iso.unbind(e->expr);
  }
}

void qo_native_ops<llstruct_t>::mark(llstruct_t* p) { p->gc_mark_objects(); }
void qo_native_ops<llstruct_t>::cut(llstruct_t* p, qo_base_t::Isolator& iso) { p->cut(iso); }
void qo_native_ops<llstruct_t>::destroy(llstruct_t* p) { delete p; }

short _required_only_count(llstruct_t const* chain) {
  short n = 0;
  for (llstruct_t const* e = chain; e; e = e->next_struc, ++n)
    if (e->type != llstruct_t::REGULAR || e->variable_already_exists) return -1;
  return n;
}

llstruct_t* _has_keyword(llstruct_t* e) {
  while (e && e->type != llstruct_t::KEY) e = e->next_struc;
  return e;
}

llstruct_t* _is_keyword_variable(char const* name, llstruct_t* e) {
  for (; e && e->type == llstruct_t::KEY; e = e->next_struc)
    if (e->key_sym == name) return e;
  return nullptr;
}

// ---- the parser

namespace {

bool is_section_keyword(char const* s) {
  return s == SYM_LAMBDA_KEY_OPTIONAL || s == SYM_LAMBDA_KEY_REST || s == SYM_LAMBDA_KEY_KEY ||
         s == SYM_LAMBDA_KEY_AUX;
}

bool is_section_keyword(qo_element_t const& v) {
  return v.is_symbol() && is_section_keyword(v.symbol());
}

// The entries of one level, freed unless released.
class chain_builder {
 public:
  chain_builder() = default;
  chain_builder(chain_builder const&) = delete;
  chain_builder& operator=(chain_builder const&) = delete;
  ~chain_builder() { delete first; }
  llstruct_t* add() {
    llstruct_t* e = new llstruct_t;
    if (last)
      last->next(e);
    else
      first = e;
    return last = e;
  }
  llstruct_t* release() {
    llstruct_t* chain = first;
    first = last = nullptr;
    return chain;
  }

 private:
  llstruct_t* first = nullptr;
  llstruct_t* last = nullptr;
};

class level_parser {
 public:
  explicit level_parser(std::set<char const*>& names) : names(names) {}
  llstruct_t* parse(qo_cons_t* list);

 private:
  // Whether the name occurred before; records it.
  bool exists(char const* name) { return !names.insert(name).second; }
  bool read_elements(qo_cons_t* list);
  bool section(char const* keyword);
  bool section_entry(char const* keyword, unsigned kind, qo_element_t const& spec);

  std::set<char const*>& names;
  std::vector<qo_element_t> elements;
  size_t at = 0;
  chain_builder chain;
};

// A dotted tail t reads as "&rest t"; a tail of nil or false is no tail. A
// circular list is no lambda list.
bool level_parser::read_elements(qo_cons_t* list) {
  if (!list) return true;
  qo_list_shape shape = list->shape();
  if (shape.circular) return false;
  elements.reserve(shape.cells + 2);
  qo_cons_t* cell = list;
  for (;; cell = cell->next_cons()) {
    elements.push_back(cell->part_car);
    if (cell->terminated()) break;
  }
  if (!cell->part_cdr.falsep()) {
    elements.push_back(qo_element_t().symbol(SYM_LAMBDA_KEY_REST));
    elements.push_back(cell->part_cdr);
  }
  return true;
}

llstruct_t* level_parser::parse(qo_cons_t* list) {
  if (!read_elements(list)) return nullptr;
  bool closed = false, rest_seen = false, optional_closed = false, key_seen = false;
  while (at < elements.size()) {
    qo_element_t const& e = elements[at];
    if (qo_cons_t* sublist = e.get_cons()) {
      if (closed || qo_stack_exhausted()) return nullptr;
      llstruct_t* entry = chain.add();
      level_parser nested(names);
      llstruct_t* sub = nested.parse(sublist);
      if (!sub) return nullptr;
      entry->nest(sub);
      ++at;
      continue;
    }
    if (!e.is_symbol()) return nullptr;
    char const* s = e.symbol();
    if (s == SYM_LAMBDA_KEY_REST) {
      if (rest_seen) return nullptr;
      if (++at == elements.size()) break;
      if (!elements[at].is_symbol()) return nullptr;
      char const* name = elements[at++].symbol();
      chain.add()->rest(name, exists(name));
      closed = rest_seen = optional_closed = true;
      continue;
    }
    if (s == SYM_LAMBDA_KEY_OPTIONAL) {
      if (optional_closed) return nullptr;
      closed = optional_closed = true;
    } else if (s == SYM_LAMBDA_KEY_KEY) {
      if (key_seen) return nullptr;
      closed = rest_seen = optional_closed = key_seen = true;
    }
    if (s == SYM_LAMBDA_KEY_OPTIONAL || s == SYM_LAMBDA_KEY_KEY || s == SYM_LAMBDA_KEY_AUX) {
      if (!section(s)) return nullptr;
      continue;
    }
    if (closed) return nullptr;
    chain.add()->regular(s, exists(s));
    ++at;
  }
  return chain.release();
}

// The entries after a section keyword. Ends at the end of the list, before
// another section keyword, or after an element that ends the section; a
// section that ends before its first entry fails.
bool level_parser::section(char const* keyword) {
  ++at;
  int entries = 0;
  unsigned kind = llstruct_t::PAIR_KEY;
  bool in_key = keyword == SYM_LAMBDA_KEY_KEY;
  for (; at < elements.size(); ++at) {
    qo_element_t const& e = elements[at];
    bool ends = false;
    if (e.is_keyword()) {
      char const* k = e.keyword();
      if (in_key && (k == KEY_PAIR || k == KEY_FLAG || k == KEY_REST)) {
        kind = k == KEY_PAIR ? llstruct_t::PAIR_KEY
             : k == KEY_FLAG ? llstruct_t::FLAG_KEY
                             : llstruct_t::REST_KEY;
        continue;
      }
      ends = true;
    } else if (is_section_keyword(e)) {
      if (e.symbol() != keyword) return entries > 0;  // the main loop goes on there
      kind = llstruct_t::PAIR_KEY;
      continue;
    } else if (in_key && kind != llstruct_t::PAIR_KEY && e.is_cons()) {
      ends = true;
    }
    if (ends) {
      if (entries == 0) return false;
      ++at;  // passed over
      return true;
    }
    if (!section_entry(keyword, kind, e)) return false;
    ++entries;
  }
  return true;
}

// One entry: a name, or a list of a name and an optional default.
bool level_parser::section_entry(char const* keyword, unsigned kind, qo_element_t const& spec) {
  char const* name;
  qo_element_t init;
  if (spec.is_symbol()) {
    name = spec.symbol();
  } else if (qo_cons_t* list = spec.get_cons()) {
    qo_cons_t* second = list->next_cons();
    bool proper = second ? second->part_cdr.nullp() : list->part_cdr.nullp();
    if (!proper || !list->part_car.is_symbol()) return false;
    name = list->part_car.symbol();
    if (second) init = second->part_car;
  } else {
    return false;
  }
  if (is_section_keyword(name)) return false;
  llstruct_t* entry = chain.add();
  bool seen = exists(name);
  if (keyword == SYM_LAMBDA_KEY_OPTIONAL)
    entry->optional(name, init, seen);
  else if (keyword == SYM_LAMBDA_KEY_AUX)
    entry->aux(name, init, seen);
  else if (kind == llstruct_t::PAIR_KEY)
    entry->pair_key(name, init, seen);
  else if (kind == llstruct_t::FLAG_KEY)
    entry->flag_key(name, seen);
  else
    entry->rest_key(name, seen);
  return true;
}

}  // namespace

// A closure counts its variables in a short: more names than that is no
// lambda list it can have.
llstruct_t* parse_lambdalist(qo_cons_t* list, short* count) {
  std::set<char const*> names;
  llstruct_t* chain = level_parser(names).parse(list);
  if (chain && names.size() > SHRT_MAX) {
    delete chain;
    chain = nullptr;
  }
  if (count) *count = chain ? static_cast<short>(names.size()) : 0;
  return chain;
}
