// The structural objects of the language: the cons cell (every list and every
// piece of code), the variable cell and the closure.
#ifndef QO_DATA_H
#define QO_DATA_H

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qo/pointer.h"

// Calls visit for every object of the pooled classes that is among the
// collector's; visit may delete the one it is given.
void qo_each_pooled_object(void (*visit)(qo_base_t* object));

// How far a chain of cells reaches before it ends or turns back on itself.
struct qo_list_shape {
  int cells;       // distinct cells
  bool circular;   // the last of them leads back to an earlier one
  int loop_start;  // the index of that earlier cell; 0 when not circular
};

// The same in 64-bit counts, for a measure that may stop early: `beyond`
// when the chain has more than the limit asked for (the rest is then 0).
struct qo_chain_span {
  long long cells;
  bool circular;
  long long loop_start;
  bool beyond;
};

// Measures the chain from first by Brent's cycle detection: no allocation,
// one pass over a chain that ends, and at most about 3 * limit steps.
qo_chain_span qo_span_of_chain(qo_cons_t const* first, long long limit);

class qo_cons_t final : public qo_base_t {
 public:
  qo_element_t part_car;
  qo_element_t part_cdr;

  qo_cons_t() : qo_base_t(pool_slot_tag()) { attr._is_cons = 1; }
  explicit qo_cons_t(qo_element_t const& car) : qo_base_t(pool_slot_tag()), part_car(car) {
    attr._is_cons = 1;
  }
  qo_cons_t(qo_element_t const& car, qo_element_t const& cdr)
      : qo_base_t(pool_slot_tag()), part_car(car), part_cdr(cdr) {
    attr._is_cons = 1;
  }
  qo_cons_t(qo_cons_t const&) = delete;

  // Cells, variables and closures are the most numerous objects: each class
  // comes from a pool of equal slots, without a heap chunk's header or the
  // collector's list links each.
  static void* operator new(std::size_t size);
  static void operator delete(void* cell, std::size_t size) noexcept;

  int get_object_size() const override { return sizeof(qo_cons_t); }
  char const* type_of(int n) const override;
  unsigned _hashval(unsigned seed) override;
  void write(QoOutput& out, bool exact) override;
  bool equal(qo_base_t* other) override { return _equal(other); }
  void _isolate(Isolator& iso) override;

  // A cell ends its chain when its cdr holds no cons cell.
  bool terminated() const { return !part_cdr.is_cons(); }
  qo_cons_t* next_cons() const {
    return part_cdr.is_cons() ? static_cast<qo_cons_t*>(part_cdr.data.dynamic_object) : nullptr;
  }
  qo_list_shape shape() const;
  // The number of distinct cells, so a circular list has a length too.
  int length() const { return shape().cells; }
  qo_cons_t* _nth(int n);
  qo_cons_t* nth(int n) { return _nth(n); }
  // The last distinct cell: the one whose successor ends the chain or was met before.
  qo_cons_t* _last();
  qo_cons_t* last() { return _last(); }
  // Copies n cells (-1: all); a deep copy also copies every car that is a list.
  // Answers a fresh, uncounted list; null for n = 0 or when the nesting is too
  // deep to copy.
  qo_cons_t* _copy_list(bool deep, int n) { return _copy_list(deep, n, nullptr); }
  qo_cons_t* copy_list(int n) { return _copy_list(false, n); }
  qo_cons_t* copy_tree(int n) { return _copy_list(true, n); }
  // A deep copy of code that copies every cell once: a cell the source
  // reaches twice is one cell of the copy, so the copy is no larger than the
  // source however the source shares its parts (the reader's extended
  // closers share their operator). Null when the nesting is too deep.
  qo_cons_t* copy_form() {
    copies_t copies;
    return _copy_list(true, -1, &copies);
  }

  // A new cell with car v in front of `list`.
  static qo_cons_t* conc_front(qo_cons_t* list, qo_element_t const& v);
  // Appends a new cell with car v to `list` (or answers it when `list` is null).
  static qo_cons_t* conc_back(qo_cons_t* list, qo_element_t const& v);

  bool _equal(qo_base_t* other);

 private:
  // Source cells and their copies.
  using copies_t = std::unordered_map<qo_cons_t const*, qo_cons_t*>;
  qo_cons_t* _copy_list(bool deep, int n, copies_t* copies);
};

class qo_var_t final : public qo_base_t {
 public:
  uint8_t _import : 1;
  uint8_t _constant : 1;
  uint8_t _lambdalist_parameter : 1;
  uint8_t _got : 1;
  qo_element_t value;
  // The name that evaluation replaced by this variable in code, so that a
  // message can print the code back; null until then.
  char const* name = nullptr;

  static void* operator new(std::size_t size);
  static void operator delete(void* var, std::size_t size) noexcept;

  qo_var_t() : qo_base_t(pool_slot_tag()) { _init(); }
  explicit qo_var_t(qo_element_t const& v) : qo_base_t(pool_slot_tag()) {
    _init();
    set(v);
  }
  qo_var_t(qo_var_t const&) = delete;

  int get_object_size() const override { return sizeof(qo_var_t); }
  char const* type_of(int n) const override;
  void gc_work() override;
  void write(QoOutput& out, bool exact) override;
  bool equal(qo_base_t* other) override { return other == this; }
  void _isolate(Isolator& iso) override { iso.unbind(value); }
  // The value as a place; a pointer to it addresses and owns the variable.
  qo_element_t pref(void* addr, bool writable, int argc, qo_element_t* argv,
                    QoEvaluatorBase* ev) override;

  qo_element_t& get() { return value; }
  void set(qo_element_t const& v) {
    if (!_constant) value = v;
  }
  void set_force(qo_element_t const& v) { value = v; }
  void constant(bool on) { _constant = on; }
  bool is_constant() const { return _constant; }
  void import() { _import = 1; }
  void __this_is_lambdalist_parameter() { _lambdalist_parameter = 1; }
  bool __is_lambdalist_parameter() const { return _lambdalist_parameter; }
  void __got(bool on) { _got = on; }
  bool __gotp() const { return _got; }
  void clear() {
    value.nil();
    _import = _constant = _lambdalist_parameter = 0;
  }

 private:
  void _init() {
    attr._is_var = 1;
    _import = _constant = _lambdalist_parameter = _got = 0;
  }
};

// A parsed lambda list (qo/lambdalist.h): its default forms are marked and
// cut with the object that carries it.
struct llstruct_t;
template <> struct qo_native_ops<llstruct_t> {
  static void mark(llstruct_t* p);
  static void cut(llstruct_t* p, qo_base_t::Isolator& iso);
  static void destroy(llstruct_t* p);
};

// A counted reference to an evaluator's code tables (qo/eval.h); the last
// one frees them.
struct qo_code_tables_t;
class qo_code_tables_ref {
 public:
  qo_code_tables_ref() = default;
  explicit qo_code_tables_ref(qo_code_tables_t* tables) { hold(tables); }
  qo_code_tables_ref(qo_code_tables_ref const& other) { hold(other.tables); }
  qo_code_tables_ref& operator=(qo_code_tables_ref const& other);
  ~qo_code_tables_ref() { drop(); }
  qo_code_tables_t* operator->() const { return tables; }
  qo_code_tables_t* get() const { return tables; }

 private:
  void hold(qo_code_tables_t* t);
  void drop();
  qo_code_tables_t* tables = nullptr;
};

// The tables a body of fixed code points into: those of the evaluator that
// fixed it, and those of every other evaluator that fixed a call head in it
// while running it (a head whose name had no function when it was fixed).
class qo_code_tables_set {
 public:
  qo_code_tables_set() = default;
  qo_code_tables_set(qo_code_tables_set const& other) { *this = other; }
  qo_code_tables_set& operator=(qo_code_tables_set const& other);
  // The tables of the evaluator that fixes the code; the others are dropped.
  qo_code_tables_set& operator=(qo_code_tables_ref const& fixer);
  // Holds t as well, unless it is held already.
  void add(qo_code_tables_t* t);

 private:
  qo_code_tables_ref fixer;
  std::unique_ptr<std::vector<qo_code_tables_ref> > runners;
};

class qo_closure_t final : public qo_base_t {
 public:
  short local_count = 0;
  // The number of parameters when the lambda list names only distinct
  // required ones, which bind without the general binder; -1 otherwise.
  short required_count = -1;
  bool lexical = false;
  bool not_compiled = false;
  char const* name = nullptr;
  llstruct_t* lambda_list = nullptr;
  std::list<qo_element_t> body;
  QoSmartPointer<qo_cons_t> code;
  std::map<char const*, QoSmartPointer<qo_var_t> > captured;
  // The tables the code points into.
  qo_code_tables_set tables;
  // The closure that owns the lambda list and body this one runs, when it
  // shares them (the evaluator's shared bodies; `body` is then empty); null
  // when they are its own.
  QoSmartPointer<qo_closure_t> shares;

  static void* operator new(std::size_t size);
  static void operator delete(void* closure, std::size_t size) noexcept;

  qo_closure_t() : qo_base_t(pool_slot_tag()) { attr._is_closure = 1; }
  qo_closure_t(qo_closure_t const&) = delete;
  ~qo_closure_t() override;

  int get_object_size() const override { return sizeof(qo_closure_t); }
  char const* type_of(int n) const override;
  void gc_work() override;
  using qo_base_t::_hashval;
  virtual unsigned _hashval(unsigned seed, bool) { return qo_base_t::_hashval(seed); }
  void write(QoOutput& out, bool exact) override;
  bool equal(qo_base_t* other) override { return other == this; }
  void _isolate(Isolator& iso) override;

  bool is_lexical() const { return lexical; }
};

// A member of a class instance. The instance owns the record; a method-closure
// value counts the instance.
struct qo_method_closure_t {
  unsigned _static : 1;
  unsigned _const : 1;
  unsigned _virtual : 1;
  unsigned _method : 1;
  unsigned _const_inited : 1;
  qo_base_t* instance;
  char const* name;
  QoSmartPointer<qo_var_t> var;
};

#endif
