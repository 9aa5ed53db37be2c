// The class forms: "define-class" records a class's members in the class
// table, "define-member" gives a member its default value or function,
// "make-instance" makes an instance from the record.
#include <memory>
#include <vector>

#include "eval_forms.h"
#include "qo/class.h"
#include "qo/printer.h"
#include "qo/symbol.h"

namespace {

using class_def_t = QoEvaluatorBase::class_def_t;

// Member indexes are 16-bit.
constexpr size_t MAX_MEMBERS = 32767;

// The member kinds of "define-class": the keyword and the flags it gives;
// a static kind gives the member a cell shared by every instance.
struct kind_t {
  // The address of the keyword variable is kept, not its value, so the table holds constants and
  // the keyword is read when a lookup runs.
  char const* const* keyword;
  bool is_static, is_const, is_virtual, is_method;
};
// The first entry doubles as the default: define-class starts with it, so names written before the
// first keyword become plain variables. Keep the plain variable kind first.
kind_t const kinds[] = {
    {&KEY_CLASS_KEY_VARIABLE, false, false, false, false},
    {&KEY_CLASS_KEY_CONST, false, true, false, false},
    {&KEY_CLASS_KEY_STATIC, true, false, false, false},
    {&KEY_CLASS_KEY_STATIC_CONST, true, true, false, false},
    {&KEY_CLASS_KEY_METHOD, false, false, false, true},
    {&KEY_CLASS_KEY_VIRTUQO_VARIABLE, false, false, true, false},
    {&KEY_CLASS_KEY_VIRTUQO_CONST, false, true, true, false},
    {&KEY_CLASS_KEY_VIRTUQO_METHOD, false, false, true, true},
    {&KEY_CLASS_KEY_VIRTUQO_STATIC_CONST, true, true, true, false},
    {&KEY_CLASS_KEY_VIRTUQO_STATIC, true, false, true, false},
};

// Matches by pointer, not by text, so the name must be the interned symbol pointer; an equal
// string stored elsewhere would not be found. Null tells define-class that the item is a member
// name or an unknown keyword.
kind_t const* kind_of(char const* name) {
  for (kind_t const& k : kinds)
    if (*k.keyword == name) return &k;
  return nullptr;
}

// The reserved member names and the index each one sets.
struct role_t {
  char const* const* name;
  // A pointer to a field of the class record, so define-class can store the index of whichever
  // reserved member it meets through one assignment instead of a branch per name.
  int16_t class_def_t::*index;
};
role_t const roles[] = {
    {&SYM_CLASS_INIT, &class_def_t::initializer_ind},
    {&SYM_CLASS_FINAL, &class_def_t::finalizer_ind},
    {&SYM_CLASS_INDEX, &class_def_t::indexer_ind},
    {&SYM_CLASS_WRITE, &class_def_t::writer_ind},
    {&SYM_CLASS_FORMAT, &class_def_t::formatter_ind},
    {&SYM_CLASS_HASH, &class_def_t::hasher_ind},
    {&SYM_CLASS_EQUAL, &class_def_t::equal_comparer_ind},
};

// Null is the usual answer and means an ordinary member name. The comparison is by pointer, as in
// kind_of.
role_t const* role_of(char const* name) {
  for (role_t const& r : roles)
    if (*r.name == name) return &r;
  return nullptr;
}

// The index of a member of a defined class; -1 for none.
int member_index(class_def_t const& def, char const* member) {
  // A class defined without members has no map at all, because define-class stores one only when
  // there is something in it.
  if (!def.index_map) return -1;
  auto it = def.index_map->find(member);
  return it == def.index_map->end() ? -1 : it->second;
}

}  // namespace

void QoEvaluatorBase::Forms::_register_class_forms(QoEvaluatorBase* ev) {
  ev->special_func_map[SYM_DEFINE_CLASS] = &Forms::_special_define_class;
  ev->special_func_map[SYM_DEFINE_MEMBER] = &Forms::_special_define_member;
  ev->special_func_map[qo_symbol_get("make-instance")] = &Forms::_special_make_instance;
}

// Reads the names unevaluated and builds the whole record in locals. The class table is written in
// one step at the end, so an error halfway leaves an earlier class of the same name as it was.
bool QoEvaluatorBase::Forms::_special_define_class(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "define-class");
  if (!args) return ev->error(true, "too few arg");
  if (!args->part_car.is_symbol())
    return ev->error(true, "%s is not a symbol(classname)", qo_show_code(args->part_car).c_str());
  char const* name = args->part_car.symbol();

  class_def_t def;
  std::vector<qo_method_closure_t> members;
  auto index_map = std::make_shared<std::map<char const*, int16_t> >();
  kind_t const* kind = &kinds[0];
  qo_cons_t* items = args->next_cons();
  int n = items ? items->length() : 0;
  for (qo_cons_t* cell = items; cell && n-- > 0; cell = cell->next_cons()) {
    qo_element_t const& item = cell->part_car;
    if (!item.is_symbol() && !item.is_keyword())
      return ev->error(true, "class %s: invalid member specification %s", name,
                       qo_show_code(item).c_str());
    char const* text = item.symbol();
    // A kind stays in force until the next keyword. The items a, the const keyword, b and c make a
    // a plain variable at index 0, and b and c constants at indexes 1 and 2. Keywords take no
    // index.
    if (kind_t const* k = kind_of(text)) {
      kind = k;
      continue;
    }
    if (item.is_keyword()) return ev->error(true, "illegal class keyword %s", text);
    // One map serves all kinds, so a name used once as a variable and again as a method is refused
    // too.
    if (index_map->count(text))
      return ev->error(true, "class %s: duplicate symbol %s appeared", name, text);
    role_t const* role = role_of(text);
    // Both method kinds pass, the virtual one included, since each sets is_method. The test runs
    // before anything is added for this name.
    if (role && !kind->is_method)
      return ev->error(true, "class %s: %s is reserved symbol for method. but not a method", name,
                       text);
    // Tested before the add, so the highest index is 32766 and the highest count 32767. Both fit
    // in 16 bits, which the two narrowing casts rely on.
    if (members.size() == MAX_MEMBERS) return ev->error(true, "class %s: too many members", name);
    auto index = static_cast<int16_t>(members.size());
    (*index_map)[text] = index;
    if (role) def.*role->index = index;
    qo_method_closure_t& m = members.emplace_back();
    m._static = kind->is_static;
    m._const = kind->is_const;
    m._virtual = kind->is_virtual;
    m._method = kind->is_method;
    m.name = text;
    // The shared cell exists from the definition on, even if define-member never gives it a value.
    // Other members get a cell when define-member first sets them.
    if (kind->is_static) m.var = new qo_var_t();
  }

  def.n_members = static_cast<int16_t>(members.size());
  // The record needs a plain array of the exact size, so the vector that grew during the walk is
  // copied over. An empty class leaves both the array and the map unset, which member_index allows
  // for.
  if (!members.empty()) {
    def.members.reset(new qo_method_closure_t[members.size()]);
    std::copy(members.begin(), members.end(), def.members.get());
    def.index_map = std::move(index_map);
  }
  // Replaces an existing record of that name together with its member array, so a member pointer
  // taken earlier must not be used after this.
  ev->classes.classes[name] = std::move(def);
  ev->stack.push(qo_element_t().symbol(name));
  return true;
}

bool QoEvaluatorBase::Forms::_special_define_member(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "define-member");
  // A missing argument list is given a shape of zero cells and fails the same test. The chained
  // next_cons calls below rely on there being exactly three cells.
  qo_list_shape shape = args ? args->shape() : qo_list_shape{0, false, 0};
  if (shape.circular || shape.cells != 3) return ev->error(true, "wrong number of arguments");
  qo_element_t const& class_name = args->part_car;
  qo_element_t const& member = args->next_cons()->part_car;
  qo_element_t& value_form = args->next_cons()->next_cons()->part_car;

  // Looked up again after the value is evaluated: its code may redefine the
  // class. Null after failing with one none pushed.
  auto find = [&]() -> qo_method_closure_t* {
    if (!class_name.is_symbol()) {
      ev->error(true, "%s is not a class name", qo_show_code(class_name).c_str());
      return nullptr;
    }
    auto it = ev->classes.classes.find(class_name.symbol());
    if (it == ev->classes.classes.end()) {
      ev->error(true, "undefined class %s", class_name.symbol());
      return nullptr;
    }
    if (!member.is_symbol()) {
      ev->error(true, "%s is not a member name", qo_show_code(member).c_str());
      return nullptr;
    }
    int index = member_index(it->second, member.symbol());
    if (index < 0) {
      ev->error(true, "class %s: undefined member %s", class_name.symbol(), member.symbol());
      return nullptr;
    }
    // Points into the record's own array, so it holds good just until the class is defined again.
    return &it->second.members[index];
  };
  // This first lookup reports a bad class or member name before the value form has run and had
  // side effects.
  if (!find()) return false;
  if (!ev->_eval(value_form, false)) return false;
  qo_element_t value = ev->stack.pop();
  qo_method_closure_t* m = find();
  if (!m) return false;
  // The kind is read from the record found after the evaluation, so a class redefined by the value
  // form is judged by its new members.
  if (m->_method && !value.is_sysfunc() && !value.is_closure())
    return ev->error(true, "class %s: member %s is a method. but %s is not a pure function",
                     class_name.symbol(), member.symbol(), value.show(false).c_str());
  // An existing cell is reused, so a static member keeps the one shared cell and a second
  // define-member overwrites the value in place.
  if (!m->var) m->var = new qo_var_t();
  m->var->set(value);
  ev->stack.push(value);
  return true;
}

bool QoEvaluatorBase::Forms::_special_make_instance(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "make-instance");
  if (!args) return ev->error(true, "too few arg");
  // The class name is computed here, unlike in the other two forms, which take it as written.
  if (!ev->_eval(args->part_car, false)) return false;
  qo_element_t name = ev->stack.pop();
  if (!name.is_symbol())
    return ev->error(true, "%s is not a symbol", qo_show_code(args->part_car).c_str());
  // Uses find because indexing the map would add an empty record for an unknown name.
  auto it = ev->classes.classes.find(name.symbol());
  if (it == ev->classes.classes.end()) return ev->error(true, "undefined class %s", name.symbol());
  ev->stack.push_dynamic(new qo_class_t(name.symbol(), it->second, ev));
  return true;
}
