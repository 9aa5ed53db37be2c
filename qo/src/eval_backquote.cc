// Back-quote: builds list structure from a template whose unquoted parts are
// evaluated and inserted, or spliced. Templates nest; only parts at depth 0
// are evaluated. A nesting-level marker unquotes one level and carries a
// level number that decides whether it survives into the result.
#include <cstdint>

#include "eval_forms.h"
#include "qo/depth.h"
#include "qo/environ.h"
#include "qo/symbol.h"

namespace {

constexpr int MARKER_SPAN = 9;  // level numbers run from -9 to 9

int marker_level(char const* s) {
  return static_cast<int>(reinterpret_cast<uintptr_t>(s) -
                          reinterpret_cast<uintptr_t>(SYM_SYS_BACKSLASH_BEGIN)) -
         MARKER_SPAN;
}

bool is_marker(qo_element_t const& v) {
  if (!v.is_symbol()) return false;
  auto at = reinterpret_cast<uintptr_t>(v.symbol());
  auto begin = reinterpret_cast<uintptr_t>(SYM_SYS_BACKSLASH_BEGIN);
  return at >= begin && at <= begin + 2 * MARKER_SPAN;
}

bool is_symbol(qo_element_t const& v, char const* name) {
  return v.is_symbol() && v.symbol() == name;
}

bool is_unquote(qo_element_t const& v) {
  return is_symbol(v, SYM_SYS_UNQUOTE) || is_symbol(v, SYM_SYS_SPLICE);
}

bool in_unquoting_context(qo_element_t const& v) {
  return is_symbol(v, SYM_SYS_BACK_QUOTE) || is_symbol(v, SYM_QUOTE) || is_unquote(v) ||
         is_marker(v);
}

// The second element of a (head arg) list; nil when there is none.
qo_element_t argument_of(qo_cons_t* list) {
  qo_cons_t* rest = list->next_cons();
  return rest ? rest->part_car : qo_element_t();
}

// A list built in order; the value holds the first cell.
struct list_builder {
  qo_element_t list;
  qo_cons_t* last = nullptr;
  void add(qo_element_t const& v) {
    auto* cell = new qo_cons_t(v);
    if (last)
      last->part_cdr.set_dynamic(cell);
    else
      list.set_dynamic(cell);
    last = cell;
  }
};

qo_element_t list2(qo_element_t const& a, qo_element_t const& b) {
  list_builder l;
  l.add(a);
  l.add(b);
  return l.list;
}

// The marker rule: the level a marker of level number n keeps at (accumulated,
// kept), and the integers for what it wraps. False when the marker is dropped.
bool apply_marker(int n, int& accumulated, int& kept, int& level) {
  int s = accumulated + n;
  level = s - kept - 1;
  accumulated = s;
  kept = s < 1 ? 0 : s - 1;
  return s >= 1;
}

char const* marker_symbol(int level) { return SYM_SYS_BACKSLASH_BEGIN + MARKER_SPAN + level; }

class back_quote_t {
 public:
  explicit back_quote_t(QoEvaluatorBase* ev) : ev(ev) {}

  // The expansion of template list at (depth, accumulated, kept) in out;
  // false after a failure, its none pushed.
  bool expand(int depth, int accumulated, int kept, qo_cons_t* list, qo_element_t& out);

 private:
  bool expand_any(int depth, int accumulated, int kept, qo_element_t const& v, qo_element_t& out) {
    if (qo_cons_t* list = v.get_cons()) return expand(depth, accumulated, kept, list, out);
    out = v;
    return true;
  }
  bool evaluate(qo_element_t& form, qo_element_t& out) {
    if (!ev->_eval(form, false)) return false;
    out = ev->stack.pop();
    return true;
  }
  // When element is a splice at depth, appends its spliced elements and sets
  // spliced.
  bool splice(int depth, int accumulated, int kept, qo_cons_t* element, list_builder& result,
              bool& spliced);

  QoEvaluatorBase* ev;
};

bool back_quote_t::splice(int depth, int accumulated, int kept, qo_cons_t* element,
                          list_builder& result, bool& spliced) {
  spliced = false;
  qo_cons_t* wrappers[64];
  int n_wrappers = 0;
  qo_cons_t* cur = element;
  for (int d = depth;;) {
    qo_element_t const& head = cur->part_car;
    if (!in_unquoting_context(head)) return true;
    if (is_symbol(head, SYM_SYS_SPLICE) && d == 0) break;
    if (is_symbol(head, SYM_SYS_BACK_QUOTE))
      ++d;
    else if (!is_symbol(head, SYM_QUOTE))
      --d;
    qo_cons_t* inner = cur->next_cons() ? cur->next_cons()->part_car.get_cons() : nullptr;
    if (d < 0 || !inner || n_wrappers == 64) return true;
    wrappers[n_wrappers++] = cur;
    cur = inner;
  }
  spliced = true;
  qo_cons_t* expression_cell = cur->next_cons();
  qo_element_t none_given;
  qo_element_t value;
  if (!evaluate(expression_cell ? expression_cell->part_car : none_given, value)) return false;
  if (!value.is_a_list()) {
    ev->error(true, ",@: list requored. but %s is not a list", value.show(false).c_str());
    return false;
  }
  qo_cons_t* list = value.get_cons();
  int length = list ? list->length() : 0;
  for (qo_cons_t* cell = list; cell && length-- > 0; cell = cell->next_cons()) {
    qo_element_t v = cell->part_car;
    // The wrappers from the innermost out; markers follow the rule from the
    // outermost in, so their levels are worked out first.
    int levels[64];
    bool kept_marker[64];
    int acc = accumulated, kp = kept;
    for (int i = 0; i < n_wrappers; ++i) {
      qo_element_t const& head = wrappers[i]->part_car;
      kept_marker[i] = true;
      if (is_marker(head))
        kept_marker[i] = apply_marker(marker_level(head.symbol()), acc, kp, levels[i]);
    }
    for (int i = n_wrappers - 1; i >= 0; --i) {
      qo_element_t const& head = wrappers[i]->part_car;
      if (!kept_marker[i]) continue;
      if (is_marker(head)) {
        if (levels[i] < -MARKER_SPAN || levels[i] > MARKER_SPAN) {
          ev->error(true, "too much backslashes");
          return false;
        }
        v = list2(qo_element_t().symbol(marker_symbol(levels[i])), v);
      } else {
        v = list2(head, v);
      }
    }
    result.add(v);
  }
  return true;
}

bool back_quote_t::expand(int depth, int accumulated, int kept, qo_cons_t* list,
                          qo_element_t& out) {
  if (qo_stack_exhausted()) return ev->error(true, "nesting too deep");
  qo_element_t const& first = list->part_car;
  if (is_symbol(first, SYM_SYS_BACK_QUOTE)) {
    qo_element_t inner;
    if (!expand_any(depth + 1, accumulated, kept, argument_of(list), inner)) return false;
    out = list2(first, inner);
    return true;
  }
  if (is_unquote(first) || is_marker(first)) {
    qo_cons_t* rest = list->next_cons();
    if (depth == 0) {
      qo_element_t none_given;
      return evaluate(rest ? rest->part_car : none_given, out);
    }
    qo_element_t inner;
    if (is_unquote(first)) {
      if (!expand_any(depth - 1, accumulated, kept, argument_of(list), inner)) return false;
      out = list2(first, inner);
      return true;
    }
    int acc = accumulated, kp = kept, level = 0;
    bool keep = apply_marker(marker_level(first.symbol()), acc, kp, level);
    if (!expand_any(depth - 1, acc, kp, argument_of(list), inner)) return false;
    if (!keep) {
      out = inner;
      return true;
    }
    if (level < -MARKER_SPAN || level > MARKER_SPAN) return ev->error(true, "too much backslashes");
    out = list2(qo_element_t().symbol(marker_symbol(level)), inner);
    return true;
  }
  list_builder result;
  int length = list->length();
  for (qo_cons_t* cell = list; cell && length-- > 0; cell = cell->next_cons()) {
    qo_element_t& e = cell->part_car;
    qo_cons_t* element = e.get_cons();
    if (!element) {
      result.add(e);
      continue;
    }
    bool spliced = false;
    if (!splice(depth, accumulated, kept, element, result, spliced)) return false;
    if (spliced) continue;
    qo_element_t v;
    if (!expand(depth, accumulated, kept, element, v)) return false;
    result.add(v);
  }
  out = result.list;
  return true;
}

}  // namespace

void QoEvaluatorBase::Forms::_register_back_quote_forms(QoEvaluatorBase* ev) {
  ev->special_func_map[qo_symbol_get(";back-quote")] = &Forms::_special_back_quote;
  ev->special_func_map[qo_symbol_get(";unquote")] = &Forms::_special_unquote;
  ev->special_func_map[qo_symbol_get(";splice")] = &Forms::_special_splice;
}

bool QoEvaluatorBase::Forms::_special_back_quote(QoEvaluatorBase* ev, qo_cons_t* args, bool) {
  __condition_pusher__ condition(ev, "evaluating quasiquote ...");
  qo_element_t template_form = args ? args->part_car : qo_element_t();
  qo_cons_t* list = template_form.get_cons();
  if (!list) {
    ev->stack.push(template_form);
    return true;
  }
  qo_element_t result;
  if (!back_quote_t(ev).expand(0, 0, 0, list, result)) return false;
  ev->stack.push(result);
  return true;
}

bool QoEvaluatorBase::Forms::_special_unquote(QoEvaluatorBase* ev, qo_cons_t*, bool) {
  return ev->error(true, "illegal use of unquote (,)");
}

bool QoEvaluatorBase::Forms::_special_splice(QoEvaluatorBase* ev, qo_cons_t*, bool) {
  return ev->error(true, "illegal use of unquote-splicing (,@)");
}
