// The class built-ins: linking instances ("attach", "detach"), walking the
// graph ("class-name", "parent", "child", "parents", "children", "root",
// "fringe"), the casts, and running the initializers and finalizers.
#include "qo/builtin.h"
#include "qo/class.h"
#include "qo/funcs.h"

namespace {

// A null becomes nil, so a link or search that finds nothing is an ordinary answer and not an
// error.
qo_element_t object(qo_class_t* c) { return c ? qo_element_t().set_dynamic(c) : qo_element_t(); }

// argv[i] as an instance; null after reporting that it is none.
qo_class_t* instance_arg(QoEvaluatorBase* ev, qo_element_t const* argv, int i) {
  qo_class_t* c = qo_class_of(argv[i]);
  // The error value is dropped, as the return type is a pointer. Callers must answer none() on
  // null and not report a second time.
  if (!c) qo_arg_error(ev, argv, i, "qo_class_t");
  return c;
}

// The child and the parent of "attach" and "detach"; false after reporting.
bool link_args(int argc, qo_element_t* argv, QoEvaluatorBase* ev, qo_class_t*& child,
               qo_class_t*& parent) {
  if (argc != 2) {
    qo_argc_error(ev, argc, 2);
    return false;
  }
  // The assignments are intended. && stops at a bad child, so the parent isn't examined then,
  // stays null, and only one error is reported.
  return (child = instance_arg(ev, argv, 0)) && (parent = instance_arg(ev, argv, 1));
}

qo_element_t _attach(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_class_t *child = nullptr, *parent = nullptr;
  if (!link_args(argc, argv, ev, child, parent)) return qo_element_t().none();
  // Both refusals return from inside the switch, so the child is answered only after the attached
  // result.
  switch (child->attach(parent)) {
    case qo_attach_result::same_class:
      return ev->return_error("class %s: parent class %s is already attached",
                              child->get_class_name(), parent->get_class_name());
    case qo_attach_result::cycle:
      return ev->return_error("class %s: attaching %s makes a cycle", child->get_class_name(),
                              parent->get_class_name());
    case qo_attach_result::attached: break;
  }
  return argv[0];
}

qo_element_t _detach(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_class_t *child = nullptr, *parent = nullptr;
  if (!link_args(argc, argv, ev, child, parent)) return qo_element_t().none();
  if (!child->detach(parent))
    return ev->return_error("class %s: %s isn't parent", child->get_class_name(),
                            parent->show(false).c_str());
  return argv[0];
}

// The built-ins of one instance and nothing else.
template <qo_element_t (*answer)(qo_class_t*)>
qo_element_t one_instance(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // answer is a template argument, so each instantiation is a plain function with the signature of
  // a built-in and can be registered directly. The count and the instance are checked once here,
  // and answer may rely on a non-null c.
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_class_t* c = instance_arg(ev, argv, 0);
  return c ? answer(c) : qo_element_t().none();
}

qo_element_t class_name(qo_class_t* c) { return qo_element_t().symbol(c->get_class_name()); }
qo_element_t parents(qo_class_t* c) { return c->get_parents(); }
qo_element_t children(qo_class_t* c) { return c->get_children(); }
// get_root and get_fringe give a pointer that may be null, hence object; the lists of parents and
// children are already script values.
qo_element_t root(qo_class_t* c) { return object(c->get_root()); }
qo_element_t fringe(qo_class_t* c) { return object(c->get_fringe()); }

// "parent" and "child": the instance and an optional index, 0 by default;
// further arguments are ignored.
template <qo_class_t* (qo_class_t::*link)(long long) const>
qo_element_t linked(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  qo_class_t* c = instance_arg(ev, argv, 0);
  if (!c) return qo_element_t().none();
  long long i = 0;
  if (argc > 1) {
    if (!argv[1].is_integer()) return qo_arg_error(ev, argv, 1, "integer");
    i = argv[1].integer();
  }
  // The index isn't checked here, not even for a negative number. get_parent or get_child decides,
  // and a null from them is answered as nil.
  return object((c->*link)(i));
}

// "upcast" and "downcast": a class name and an instance.
template <qo_class_t* (qo_class_t::*search)(char const*)>
qo_element_t cast_to(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  // The class name comes first and the instance second, so a bad instance is reported as arg(2).
  if (!argv[0].is_symbol()) return qo_arg_error(ev, argv, 0, "symbol");
  qo_class_t* c = instance_arg(ev, argv, 1);
  // Two outcomes are kept apart: none() after a reported bad instance, and nil when the search
  // found no such class. _cast needs the nil to go on searching.
  return c ? object((c->*search)(argv[0].symbol())) : qo_element_t().none();
}

// A downcast that found nothing below tries upward; an error is final.
qo_element_t _cast(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool tail_end) {
  // Both searches get the same arguments, so a class found below the instance is preferred to one
  // above it.
  qo_element_t down = cast_to<&qo_class_t::downcast>(argc, argv, ev, tail_end);
  if (down.truep()) return down;
  return cast_to<&qo_class_t::upcast>(argc, argv, ev, tail_end);
}

// The instance, then the caller (nil or false for none) and the
// initializer's arguments.
qo_element_t _initialize(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc < 1) return qo_argc_error(ev, argc, 1);
  qo_class_t* c = instance_arg(ev, argv, 0);
  if (!c) return qo_element_t().none();
  qo_class_t* caller = nullptr;
  // A nil or false caller leaves the pointer null. A true value that is no instance is reported,
  // and the initializer doesn't run.
  if (argc > 1 && argv[1].truep() && !(caller = instance_arg(ev, argv, 1)))
    return qo_element_t().none();
  // The initializer's own arguments start after the caller: with argc = 4, first is 2 and two are
  // passed on. With the instance alone, first is 1 and the count is 0, so argv + first is not
  // read.
  int first = argc > 1 ? 2 : 1;
  // A false from the initializer gives none() with no message made here; ev is handed down to it.
  if (!c->call_initializer(caller, argc - first, argv + first, ev)) return qo_element_t().none();
  return qo_element_t().t();
}

qo_element_t _finalize(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_class_t* c = instance_arg(ev, argv, 0);
  // The || keeps the finalizer from being called on a null c, which instance_arg has already
  // reported.
  if (!c || !c->call_finalizer()) return qo_element_t().none();
  return qo_element_t().t();
}

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_PRIMARY);
__func_register__ __fr__attach("attach", _attach, group);
__func_register__ __fr__detach("detach", _detach, group);
// The built-ins from here to "downcast" are instantiations of the three templates above; to add
// one of the same shape takes a small function or a member pointer and one line.
__func_register__ __fr__class_name("class-name", one_instance<class_name>, group);
__func_register__ __fr__parent("parent", linked<&qo_class_t::get_parent>, group);
__func_register__ __fr__child("child", linked<&qo_class_t::get_child>, group);
__func_register__ __fr__parents("parents", one_instance<parents>, group);
__func_register__ __fr__children("children", one_instance<children>, group);
__func_register__ __fr__root("root", one_instance<root>, group);
__func_register__ __fr__fringe("fringe", one_instance<fringe>, group);
__func_register__ __fr__upcast("upcast", cast_to<&qo_class_t::upcast>, group);
__func_register__ __fr__downcast("downcast", cast_to<&qo_class_t::downcast>, group);
__func_register__ __fr__cast("cast", _cast, group);
__func_register__ __fr__initialize("_sys::initialize", _initialize, group);
__func_register__ __fr__finalize("finalize", _finalize, group);

}  // namespace
