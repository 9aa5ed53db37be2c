/*
 * Keeps an ordered row of entries, each tying a symbol and a permeable flag to a variable object
 * that holds the value. The exact printed form puts an optional PERMEABLE mark before each symbol
 * and value pair, the same layout that the decoder registered for SCOPE takes apart, so the two
 * must change together.
 */
#include "qo/scope_object.h"

#include "qo/depth.h"
#include "qo/gc.h"
#include "qo/hash.h"
#include "qo/parse.h"
#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_PERMEABLE, "PERMEABLE");

namespace {

__sd_registerer__ scope_decoder("SCOPE", qo_scope_object_t::sharplist_decoder);

}  // namespace

void qo_scope_object_t::gc_work() {
  for (varinfo_t& e : entries) GCAdmin._mark(e.var);
}

// Mixes in the same parts that equal compares, in entry order; a part added to one must be added
// to the other.
unsigned qo_scope_object_t::_hashval(unsigned seed) {
  unsigned h = seed;
  for (varinfo_t& e : entries) {
    h = mkhashval(h, &e.sym, sizeof e.sym);
    h = mkhashval(h, &e.permeable, sizeof e.permeable);
    h = e.var->get().hashval_for_equal(h);
  }
  return h;
}

void qo_scope_object_t::write(QoOutput& out, bool exact) {
  if (!exact) {
    out << "##(SCOPE)";
    return;
  }
  out << "##{SCOPE ";
  for (varinfo_t& e : entries) {
    if (e.permeable) out << "PERMEABLE";
    out << '(';
    qo_element_t().symbol(e.sym).write(out, true);
    out << " . ";
    // A value may lead back here: past the depth guard "..." stands for it.
    qo_element_t const& v = e.var->get();
    if (v.is_dynamic() && qo_stack_exhausted())
      out << "...";
    else
      v.write(out, true);
    out << ')';
  }
  out << '}';
}

bool qo_scope_object_t::equal(qo_base_t* other) {
  if (other == this) return true;
  qo_scope_object_t* that = other ? dynamic_cast<qo_scope_object_t*>(other) : nullptr;
  if (!that || that->entries.size() != entries.size()) return false;
  // The size check above lets one end test serve both iterators. Order counts: the same entries in
  // another order are not equal.
  for (auto a = entries.begin(), b = that->entries.begin(); a != entries.end(); ++a, ++b) {
    if (a->sym != b->sym || a->permeable != b->permeable) return false;
    if (!a->var->get().equal(b->var->get())) return false;
  }
  return true;
}

void qo_scope_object_t::_isolate(Isolator& iso) {
  for (varinfo_t& e : entries) e.unbind(iso);
}

// The arguments (A . 1) PERMEABLE (B . 2) give A with the flag off and B with it on. A malformed
// entry returns false before out is touched.
bool qo_scope_object_t::sharplist_decoder(qo_cons_t* args, qo_element_t& out) {
  QoSmartPointer<qo_scope_object_t> scope(new qo_scope_object_t);
  bool permeable = false;
  int n = args ? args->length() : 0;
  for (qo_cons_t* cell = args; cell && n-- > 0; cell = cell->next_cons()) {
    qo_element_t const& element = cell->part_car;
    if (element.is_symbol() && element.symbol() == SYM_PERMEABLE) {
      permeable = true;
      continue;
    }
    qo_cons_t* entry = element.get_cons();
    if (!entry || !entry->part_car.is_symbol()) return false;
    scope->entries.emplace_back(entry->part_car.symbol(), new qo_var_t(entry->part_cdr), permeable);
    // The mark covers just the entry that follows it.
    permeable = false;
  }
  out.set_dynamic(scope);
  return true;
}
