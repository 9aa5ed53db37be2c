// Class instances: one heap object per class of a script object, holding that
// class's members, linked to the instances of its base classes (parents) and
// derived classes (children). Member lookup climbs the parents; virtual
// dispatch descends the first children to the most derived instance. Seven
// reserved members ("__init__", "__final__", "__index__", "__format__",
// "__write__", "__equal__", "__hash__") are called by the interpreter when the
// object is initialized, released, indexed, formatted, printed, compared and
// hashed.
//
// The links never form a cycle: `attach` refuses one. A link counts a
// reference each way, so a linked group is reclaimed only by the collector,
// which runs no finalizer. An instance calls its special members through the
// evaluator that made it; once that evaluator is destroyed the instance
// falls back to the default behaviour and its finalizers are skipped.
#ifndef QO_CLASS_H
#define QO_CLASS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "qo/eval.h"

enum class qo_attach_result { attached, same_class, cycle };

class qo_class_t : public qo_base_t {
 public:
  using index_map_t = std::map<char const*, int16_t>;

  // A new instance of the class def describes, with no links. Each member
  // record gets its own cell: a method a copy of the definition's function
  // (and a false one loses its method flag), a static member the
  // definition's shared cell, any other member a copy of the definition's
  // default value, nil without one.
  qo_class_t(char const* name, QoEvaluatorBase::class_def_t const& def, QoEvaluatorBase* ev);
  ~qo_class_t() override;

  int get_object_size() const override { return sizeof(qo_class_t); }
  // "class", then the base chain.
  char const* type_of(int n) const override;
  void gc_work() override;
  unsigned _hashval(unsigned seed) override;
  void write(QoOutput& out, bool exact) override;
  qo_element_t format(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override;
  qo_element_t index(int argc, qo_element_t* argv, QoEvaluatorBase* ev) override;
  void _isolate(Isolator& iso) override;

  char const* get_class_name() const { return name; }
  QoEvaluatorBase* evaluator() const { return ev; }
  // The member records in index order, i below member_count().
  int16_t member_count() const { return n_members; }
  qo_method_closure_t& member(int i) { return members[i]; }

  // ---- the graph

  // Links parent as the last parent of this instance. Refused, changing
  // nothing, when a parent of the same class is linked already or when this
  // instance is parent itself or one of its ancestors.
  qo_attach_result attach(qo_class_t* parent);
  // False when parent is not linked as a parent.
  bool detach(qo_class_t* parent);
  // The i-th parent or child in link order; null outside the list.
  qo_class_t* get_parent(long long i) const;
  qo_class_t* get_child(long long i) const;
  // The end of the chain of first parents, or of first children.
  qo_class_t* get_root();
  qo_class_t* get_fringe();
  // Fresh lists in link order; nil when empty.
  qo_element_t get_parents() const;
  qo_element_t get_children() const;
  // The first instance of the named class, depth first from this one through
  // the parents in link order; downcast starts at the fringe. Null for none.
  qo_class_t* upcast(char const* class_name);
  qo_class_t* downcast(char const* class_name);

  // ---- members

  // The record of the name, this instance's own or the first found among the
  // ancestors, depth first; null for none.
  qo_method_closure_t* fetch(char const* member_name);
  // The most derived override of one of this instance's own members along
  // the first children: a virtual record of the same name and the same
  // method flag. Null when the name is no member of this instance's class.
  qo_method_closure_t* virtual_find(char const* member_name);

  // ---- the special members; each failure is reported through an evaluator

  // Runs "__init__" with this instance, caller (nil when null) and argv.
  // Without one, the parents are initialized in link order with this
  // instance as their caller; a virtual one called with no caller starts at
  // the fringe.
  bool call_initializer(qo_class_t* caller, int argc, qo_element_t* argv, QoEvaluatorBase* ev);
  // Runs "__final__" (from the fringe when it is virtual), then the
  // finalizers of every parent, depth first; a parent shared by two paths
  // runs twice.
  bool call_finalizer();
  // Calls the special member at index with argv, argv[0] being this instance.
  qo_element_t _call_method(int16_t index, char const* member_name, int argc, qo_element_t* argv,
                            QoEvaluatorBase* ev);
  // `equal?` with any value: "__equal__" when defined, else the same class
  // and equal member values index by index.
  bool compare(qo_element_t const& other);

  // Detaches every instance made by ev, which is being destroyed.
  static void forget_evaluator(QoEvaluatorBase* ev);

 private:
  // The first instance, depth first from this one along links (parents or
  // children) in link order, that pick accepts; each instance is asked once.
  qo_class_t* search(std::vector<qo_class_t*> qo_class_t::*links,
                     bool (*pick)(qo_class_t const*, void const*), void const* key);
  // Up to this many members, own_index scans the records instead of the map.
  static constexpr int16_t scanned_members = 8;
  int16_t own_index(char const* member_name) const;
  // The record to call for the special member at index: the virtual rule applied.
  qo_method_closure_t* special(int16_t index, char const* member_name);
  bool initialize(qo_class_t* caller, int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool top);
  bool finalize(bool top);
  // The function of a special member, or none after reporting
  // "class %s: method %s is not defined".
  qo_element_t function_of(qo_method_closure_t const* record, char const* member_name,
                           QoEvaluatorBase* ev) const;

  char const* name;
  int16_t n_members;
  int16_t initializer_ind, finalizer_ind, indexer_ind, writer_ind, formatter_ind, hasher_ind,
      equal_comparer_ind;
  std::unique_ptr<qo_method_closure_t[]> members;
  std::shared_ptr<index_map_t const> index_map;  // shared with the definition
  std::vector<qo_class_t*> parents;   // one counted reference each
  std::vector<qo_class_t*> children;  // one counted reference each
  QoEvaluatorBase* ev;
  // The process-wide list of live instances, for forget_evaluator.
  qo_class_t* live_prev = nullptr;
  qo_class_t* live_next = nullptr;
};

// The instance a value holds; null for any other value.
inline qo_class_t* qo_class_of(qo_element_t const& v) {
  qo_base_t* o = v.get_dynamic();
  return o && o->is_class() ? static_cast<qo_class_t*>(o) : nullptr;
}

#endif
