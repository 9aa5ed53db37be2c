// The container group: "container?", "iterator?", the "ct::" built-ins that
// work on a container or through an iterator, and "make-container" with the registry of generators it
// reads. Each built-in checks its arguments (qo/args.h), then calls one
// operation of the container (qo/container.h) or of the iterator
// (qo/iterator.h).
#include <climits>
#include <map>
#include <string>

#include "qo/args.h"
#include "qo/builtin.h"
#include "qo/funcs.h"
#include "qo/map.h"
#include "qo/set.h"

namespace {

// Kind symbol to container type key to generator; both keys interned. Made
// by the first registration, whatever the order of static initialisation,
// and never freed.
using generators_t = std::map<char const*, std::map<char const*, ct_generator_t>>;
generators_t& cnmap() {
  static generators_t* map = new generators_t;
  return *map;
}

// std::map orders char const* keys by address, not by text, so both symbols must come from
// qo_symbol_get. The same text at another address would make an entry that _make_container can't
// find. Registering the same pair again replaces the earlier generator.
void __register_generator(char const* kind_symbol, char const* key_symbol, ct_generator_t generator) {
  cnmap()[kind_symbol][key_symbol] = generator;
}

// ---- arguments

// The container or iterator arguments a check passed (qo/args.h).
ContainerBase* container(qo_element_t const* argv, int i) { return qo_arg_as<ContainerBase>(argv[i]); }
// There is no null test here or in container: both may be called only for an argument whose letter
// in the check has already ensured the type.
IteratorBase* iterator(qo_element_t const* argv, int i) { return qo_arg_as<IteratorBase>(argv[i]); }

qo_element_t none() { return qo_element_t().none(); }
qo_element_t boolean(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }
// format must hold exactly one %s, which takes the printed form of a.
qo_element_t printed(char const* format, qo_element_t const& a, QoEvaluatorBase* ev) {
  return ev->return_error(format, a.show(false).c_str());
}

// A new, uncounted object as a script value; nil for none.
qo_element_t made(qo_base_t* object) {
  return object ? qo_element_t().set_dynamic(object) : qo_element_t();
}

// ---- the built-ins

qo_element_t _containerp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "v")) return none();
  // The letter v puts no demand on the type, so the cast itself is the test: a null pointer turns
  // into false. _iteratorp works the same way.
  return boolean(qo_arg_as<ContainerBase>(argv[0]));
}

qo_element_t _iteratorp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "v")) return none();
  return boolean(qo_arg_as<IteratorBase>(argv[0]));
}

qo_element_t _get_container(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "t")) return none();
  return qo_element_t().set_dynamic(iterator(argv, 0)->get_container());
}

qo_element_t _endp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "I")) return none();
  // "ct::invalid?" and "ct::valid?" both read final() and give opposite answers, so a change to
  // one must be matched in the other.
  return boolean(iterator(argv, 0)->final());
}

qo_element_t _validp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "I")) return none();
  return boolean(!iterator(argv, 0)->final());
}

qo_element_t _beginp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "I")) return none();
  // On an iterator, begin() is a question about its position and doesn't move it; rewind() is the
  // call that moves.
  return boolean(iterator(argv, 0)->begin());
}

// (ct::next it [n]): n places on (default 1), back for a negative n; the
// iterator itself.
qo_element_t _itr_next(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "Ii")) return none();
  IteratorBase* it = iterator(argv, 0);
  long long n = argc == 2 ? argv[1].integer() : 1;
  // The sign picks the direction and the amount passed is never negative: 3 becomes inc(3), -3
  // becomes dec(3), and 0 goes to inc. -LLONG_MIN doesn't fit a long long, so that one value is
  // replaced by LLONG_MAX.
  if (n >= 0)
    it->inc(n);
  else
    it->dec(n == LLONG_MIN ? LLONG_MAX : -n);
  return argv[0];
}

qo_element_t _itr_copy_iterator(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "I")) return none();
  // "ct::next" moves the iterator it is given, so a script that wants to keep a position has to
  // copy the iterator first.
  return made(iterator(argv, 0)->copy());
}

qo_element_t _itr_forwardp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "t")) return none();
  return boolean(iterator(argv, 0)->forward());
}

qo_element_t _itr_backwardwardp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "t")) return none();
  return boolean(iterator(argv, 0)->backward());
}

qo_element_t _itr_toggle(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "I")) return none();
  // The answer is another iterator, not argv[0]; "ct::turned-iterator" below does the same with
  // turn().
  return made(iterator(argv, 0)->toggle());
}

qo_element_t _itr_turn(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "I")) return none();
  return made(iterator(argv, 0)->turn());
}

// Back on the first position, also from a stale one.
qo_element_t _itr_rwnd(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "t")) return none();
  iterator(argv, 0)->rewind();
  return argv[0];
}

qo_element_t _ref(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "I*")) return none();
  // The iterator is cut off and the rest is passed on: (ct::ref it) gives a count of 0, (ct::ref
  // it v) a count of 1 with argv + 1 at v. The accessor judges that count, and its answer, an
  // error included, is returned unchanged.
  return iterator(argv, 0)->accessor(argc - 1, argv + 1, ev);
}

qo_element_t _ref_second(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "x*")) return none();
  // The letter x in the check goes with IteratorAuxBase, the interface that has aux_accessor, so
  // the cast needs no null test.
  return qo_arg_as<IteratorAuxBase>(argv[0])->aux_accessor(argc - 1, argv + 1, ev);
}

// "ct::<" and its kin: op holds for every neighbouring pair; the arguments
// after the first pair that fails are not looked at.
qo_element_t _cmp(bool (IteratorBase::*op)(IteratorBase*, bool&), int argc, qo_element_t* argv,
                  QoEvaluatorBase* ev) {
  // The star leaves the arguments after the first unchecked, so the loop checks them one by one as
  // it reaches them. With a single iterator the loop doesn't run and the answer is true.
  if (!qo_check_args(ev, argc, argv, 1, "I*")) return none();
  IteratorBase* left = iterator(argv, 0);
  // For (ct::< a b c) the first round compares a with b. If that fails, the answer is false and c
  // is never checked, even if it is no iterator. Otherwise b becomes left and the second round
  // compares b with c.
  for (int i = 1; i < argc; ++i) {
    if (!qo_check_arg(ev, argv, i, 'I')) return none();
    IteratorBase* right = iterator(argv, i);
    bool holds = false;
    // op gives two results: its return value says whether the pair can be compared at all, and
    // holds says how the comparison came out. The error shows argv[i - 1], the left one of the
    // pair.
    if (!(left->*op)(right, holds)) return printed("illegal operation for %s", argv[i - 1], ev);
    if (!holds) return boolean(false);
    left = right;
  }
  return boolean(true);
}

qo_element_t _lt(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _cmp(&IteratorBase::lt, argc, argv, ev);
}

qo_element_t _le(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _cmp(&IteratorBase::le, argc, argv, ev);
}

qo_element_t _gt(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _cmp(&IteratorBase::gt, argc, argv, ev);
}

qo_element_t _ge(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _cmp(&IteratorBase::ge, argc, argv, ev);
}

// Steps from the first iterator to the second; nil when it lies before.
qo_element_t _distance(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "II")) return none();
  long long n = 0;
  if (!iterator(argv, 0)->distance(iterator(argv, 1), n)) return printed("illegal operation for %s", argv[0], ev);
  // A distance of 5 is answered as 5, and two iterators on the same place give 0. Only a negative
  // distance becomes nil, so nil and 0 mean different things to a script.
  return n < 0 ? qo_element_t() : qo_element_t().integer(n);
}

qo_element_t _erase(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "II")) return none();
  IteratorBase* it = iterator(argv, 0);
  // One iterator alone erases at its own position; a second one selects the range form of erase.
  IteratorBase* last = argc == 2 ? iterator(argv, 1) : nullptr;
  // The value is copied before the erase, so neither the answer nor the message reads argv
  // afterwards.
  qo_element_t const self = argv[0];
  if (!(last ? it->erase(last) : it->erase())) return printed("illegal operation for %s", self, ev);
  return self;
}

// "ct::insert-forward" and "ct::insert-backward": a value, or a key and a value.
qo_element_t _ins(bool forward, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  // The count picks the check string: two arguments need n, and a count other than two is held to
  // Nvv. One argument fails the minimum of 2, so after the check argc is 2 or 3 and the else
  // branch can read argv[2].
  if (!qo_check_args(ev, argc, argv, 2, argc == 2 ? "nv" : "Nvv")) return none();
  bool done;
  if (argc == 2) {
    // Inserting a single value and inserting a pair are separate interfaces, and the letters n and
    // N decide which cast is valid.
    InsertBase* it = qo_arg_as<InsertBase>(argv[0]);
    done = forward ? it->insert_forward(argv[1]) : it->insert_backward(argv[1]);
  } else {
    PairInsertBase* it = qo_arg_as<PairInsertBase>(argv[0]);
    done = forward ? it->insert_forward(argv[1], argv[2]) : it->insert_backward(argv[1], argv[2]);
  }
  return done ? argv[0] : printed("illegal operation for %s", argv[0], ev);
}

qo_element_t _insert_forward(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _ins(true, argc, argv, ev);
}

qo_element_t _insert_backward(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return _ins(false, argc, argv, ev);
}

qo_element_t _itr_copy_container(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "c")) return none();
  return qo_element_t().set_dynamic(container(argv, 0)->copy());
}

qo_element_t _container_type(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "c")) return none();
  return qo_element_t().symbol(container(argv, 0)->get_type());
}

// "ct::begin", "ct::end", "ct::rbegin" and "ct::rend": a new iterator.
qo_element_t end_iterator(IteratorBase* (ContainerBase::*at)(), int argc, qo_element_t* argv,
                          QoEvaluatorBase* ev) {
  if (!qo_check_args(ev, argc, argv, 1, "c")) return none();
  // The member pointer picks the position, so the four built-ins below share one check. A null
  // iterator would be answered as nil.
  return made((container(argv, 0)->*at)());
}

qo_element_t _begin(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return end_iterator(&ContainerBase::begin, argc, argv, ev);
}

qo_element_t _end(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return end_iterator(&ContainerBase::end, argc, argv, ev);
}

qo_element_t _rbegin(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return end_iterator(&ContainerBase::rbegin, argc, argv, ev);
}

qo_element_t _rend(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return end_iterator(&ContainerBase::rend, argc, argv, ev);
}

// "ct::find" and "ct::rfind": an iterator on the first, or the last, element
// equal to the value; nil when there is none.
qo_element_t search(IteratorBase* (ContainerBase::*find)(qo_element_t), int argc,
                    qo_element_t* argv, QoEvaluatorBase* ev) {
  if (!qo_check_args(ev, argc, argv, 2, "cv")) return none();
  // find returns null when no element matches, and made turns that into nil; a search without
  // success is therefore not an error.
  return made((container(argv, 0)->*find)(argv[1]));
}

qo_element_t _find(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return search(&ContainerBase::find, argc, argv, ev);
}

qo_element_t _rfind(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return search(&ContainerBase::rfind, argc, argv, ev);
}

// "ct::map" and "ct::rmap": fn with each element, then the extra arguments.
qo_element_t iterate(bool reverse, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (!qo_check_args(ev, argc, argv, 2, "cf*")) return none();
  // fn is held in a copy of its own for the whole walk. For (ct::map c f x y) argc is 4, so two
  // extra arguments, x and y, go along with each element.
  qo_element_t const fn = argv[1];
  // A completed walk answers nil. A false from the container becomes none(), with no message made
  // here, since ev is handed down to the walk.
  return container(argv, 0)->iterate(reverse, fn, argc - 2, argv + 2, ev) ? qo_element_t() : none();
}

qo_element_t _iterate(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return iterate(false, argc, argv, ev);
}

qo_element_t _riterate(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return iterate(true, argc, argv, ev);
}

qo_element_t _clear(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "c")) return none();
  // The container value is copied before the clear, so the answer doesn't depend on argv
  // afterwards.
  qo_element_t const self = argv[0];
  container(argv, 0)->clear();
  return self;
}

qo_element_t _empty(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "c")) return none();
  return boolean(container(argv, 0)->empty());
}

qo_element_t _size(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "c")) return none();
  return qo_element_t().integer(container(argv, 0)->size());
}

qo_element_t _max_size(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "c")) return none();
  return qo_element_t().integer(container(argv, 0)->max_size());
}

qo_element_t _exist(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "cv")) return none();
  return boolean(container(argv, 0)->exist(argv[1]));
}

qo_element_t _count(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "cv")) return none();
  // count gives the number itself, where _exist above answers only true or false for the same two
  // arguments.
  return qo_element_t().integer(container(argv, 0)->count(argv[1]));
}

qo_element_t _resize(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "qiv")) return none();
  SequenceBase* s = qo_arg_as<SequenceBase>(argv[0]);
  long long n = argv[1].integer();
  // Both limits are tested on the 64-bit value before the sequence is touched: -1 is an invalid
  // size, 3000000000 an illegal one, and 0 is accepted.
  if (n < 0) return printed("invalid size: %s", argv[1], ev);
  if (n > INT_MAX) return ev->return_error("illegal size: %lld", n);
  qo_element_t const self = argv[0];
  // Without a fill value, the result of resize isn't looked at. With one, a false means that the
  // sequence didn't take the value, and the message shows it.
  if (argc == 2)
    s->resize(n);
  else if (!s->resize(n, argv[2]))
    return printed("incompatible value: %s", argv[2], ev);
  return self;
}

// "ct::push-back" and "ct::push-front": each value in turn; the values
// pushed before a refused one stay.
qo_element_t push(bool front, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (!qo_check_args(ev, argc, argv, 2, "qv*")) return none();
  SequenceBase* s = qo_arg_as<SequenceBase>(argv[0]);
  qo_element_t stored;
  for (int i = 1; i < argc; ++i) {
    // The values go in one at a time, so pushing 1, 2 and 3 at the front leaves them in the order
    // 3, 2, 1, and at the back in the order 1, 2, 3.
    stored = front ? s->push_front(argv[i]) : s->push_back(argv[i]);
    // A none from the sequence marks a refused value and ends the loop. The check demands at least
    // one value, so stored has been set when it is returned, and it belongs to the last value
    // pushed.
    if (stored.is_none())
      return ev->return_error("%s: cannot push-back %s", argv[0].show(false).c_str(),
                              argv[i].show(false).c_str());
  }
  return stored;
}

qo_element_t _push_back(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return push(false, argc, argv, ev);
}

qo_element_t _push_front(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return push(true, argc, argv, ev);
}

// "ct::pop-back" and "ct::pop-front": n elements (default 1), answering the
// last removed. A count below 1 is refused; more than the size removes nothing.
qo_element_t pop(bool front, int argc, qo_element_t* argv, QoEvaluatorBase* ev) {
  if (!qo_check_args(ev, argc, argv, 1, "qi")) return none();
  SequenceBase* s = qo_arg_as<SequenceBase>(argv[0]);
  long long n = argc == 2 ? argv[1].integer() : 1;
  // argv[1] can be read here although it is optional: the default of 1 passes the test, so a count
  // below 1 must have come from the script.
  if (n < 1) return printed("invalid size: %s", argv[1], ev);
  // Popping 2 from the back of 1, 2, 3 removes 3 and then 2, and answers 2. A none is reported as
  // empty, so that message can also follow a count larger than the size.
  qo_element_t last = front ? s->pop_front(n) : s->pop_back(n);
  return last.is_none() ? printed("%s: empty", argv[0], ev) : last;
}

qo_element_t _pop_back(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return pop(false, argc, argv, ev);
}

qo_element_t _pop_front(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return pop(true, argc, argv, ev);
}

// (ct::put set key) or (ct::put map key value).
qo_element_t _put(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // As in _ins, the count picks the check string, so after the check argc is 2 or 3. The letters a
  // and A go with the two interfaces cast to below, one for a key alone and one for a pair.
  if (!qo_check_args(ev, argc, argv, 2, argc == 2 ? "av" : "Avv")) return none();
  qo_element_t const self = argv[0];
  if (argc == 2) {
    if (!qo_arg_as<AssocPutBase>(argv[0])->put(argv[1]))
      return ev->return_error("%s: cannot put %s", self.show(false).c_str(),
                              argv[1].show(false).c_str());
    return self;
  }
  if (!qo_arg_as<AssocPairPutBase>(argv[0])->put(argv[1], argv[2]))
    return ev->return_error("%s: cannot put pair {%s %s}", self.show(false).c_str(),
                            argv[1].show(false).c_str(), argv[2].show(false).c_str());
  return self;
}

// (make-container kind type-key): a new, empty container.
qo_element_t _make_container(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "ss")) return none();
  // The lookup compares addresses, which works because the arguments are symbols and the keys were
  // interned with qo_symbol_get. The type symbol must include the angle brackets that
  // register_generator adds.
  auto kind = cnmap().find(argv[0].symbol());
  if (kind == cnmap().end()) return ev->return_error("unknown container: %s", argv[0].symbol());
  // This local hides the helper function of the same name, so the result below is wrapped with
  // set_dynamic directly.
  auto made = kind->second.find(argv[1].symbol());
  if (made == kind->second.end()) return ev->return_error("unsupported type: %s", argv[1].symbol());
  // The entry found holds a generator function; calling it makes a new container each time.
  return qo_element_t().set_dynamic(made->second());
}

// group has to be declared before the registration objects that take it, as objects in one file
// are initialized in order.
std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_CONTAINER);
__func_register__ __fr__containerp("container?", _containerp, group);
__func_register__ __fr__iteratorp("iterator?", _iteratorp, group);
__func_register__ __fr__get_container("ct::get-container", _get_container, group);
__func_register__ __fr__endp("ct::invalid?", _endp, group);
__func_register__ __fr__validp("ct::valid?", _validp, group);
__func_register__ __fr__beginp("ct::begin?", _beginp, group);
__func_register__ __fr__itr_next("ct::next", _itr_next, group);
__func_register__ __fr__itr_copy_iterator("ct::copy-iterator", _itr_copy_iterator, group);
__func_register__ __fr__itr_copy_container("ct::copy-container", _itr_copy_container, group);
__func_register__ __fr__itr_forwardp("ct::forward?", _itr_forwardp, group);
__func_register__ __fr__itr_backwardwardp("ct::backward?", _itr_backwardwardp, group);
__func_register__ __fr__itr_toggle("ct::toggled-iterator", _itr_toggle, group);
__func_register__ __fr__itr_turn("ct::turned-iterator", _itr_turn, group);
__func_register__ __fr__itr_rwnd("ct::rewind", _itr_rwnd, group);
__func_register__ __fr__ref("ct::ref", _ref, group);
__func_register__ __fr__ref_second("ct::ref-key", _ref_second, group);
__func_register__ __fr__lt("ct::<", _lt, group);
__func_register__ __fr__le("ct::<=", _le, group);
__func_register__ __fr__gt("ct::>", _gt, group);
__func_register__ __fr__ge("ct::>=", _ge, group);
__func_register__ __fr__distance("ct::distance", _distance, group);
__func_register__ __fr__erase("ct::erase", _erase, group);
__func_register__ __fr__insert_forward("ct::insert-forward", _insert_forward, group);
__func_register__ __fr__insert_backward("ct::insert-backward", _insert_backward, group);
__func_register__ __fr__container_type("ct::container-type", _container_type, group);
__func_register__ __fr__begin("ct::begin", _begin, group);
__func_register__ __fr__end("ct::end", _end, group);
__func_register__ __fr__rbegin("ct::rbegin", _rbegin, group);
__func_register__ __fr__rend("ct::rend", _rend, group);
__func_register__ __fr__iterate("ct::map", _iterate, group);
__func_register__ __fr__riterate("ct::rmap", _riterate, group);
__func_register__ __fr__clear("ct::clear", _clear, group);
__func_register__ __fr__empty("ct::empty?", _empty, group);
__func_register__ __fr__size("ct::size", _size, group);
__func_register__ __fr__max_size("ct::max-size", _max_size, group);
__func_register__ __fr__exist("ct::exist?", _exist, group);
__func_register__ __fr__count("ct::count", _count, group);
__func_register__ __fr__resize("ct::resize", _resize, group);
__func_register__ __fr__push_back("ct::push-back", _push_back, group);
__func_register__ __fr__pop_back("ct::pop-back", _pop_back, group);
__func_register__ __fr__push_front("ct::push-front", _push_front, group);
__func_register__ __fr__pop_front("ct::pop-front", _pop_front, group);
__func_register__ __fr__put("ct::put", _put, group);
__func_register__ __fr__find("ct::find", _find, group);
__func_register__ __fr__rfind("ct::rfind", _rfind, group);

// One registration object per row of the table; each registers its
// generator under its kind and element type.
#define QO_CT_REGISTERER(word, Kind, Adaptor, T, tname)                         \
  struct registerer##word##_##tname {                                          \
    static qo_base_t* generator() { return new Kind<Adaptor<T>>; }             \
    registerer##word##_##tname() {                                             \
      register_generator("ct::" #word, generic::name_of_type<T>(), generator); \
    }                                                                           \
  } ___reg##word##_##tname;
// Each row becomes a struct and one object, and constructing that object does the registering,
// before a script can ask for the container. The struct's name is built from word and tname, so
// two rows with the same pair would not compile. The script sees the kind as "ct::" followed by
// word.
QO_CT_SEQUENCES(QO_CT_REGISTERER)
QO_CT_SETS(QO_CT_REGISTERER)
#undef QO_CT_REGISTERER

#define QO_CT_REGISTERER2(word, Kind, Adaptor, K, V, kname, vname)                            \
  struct registerer2_##word##_##kname##_##vname {                                             \
    static qo_base_t* generator() { return new Kind<Adaptor<K, V>>; }                         \
    registerer2_##word##_##kname##_##vname() {                                                \
      register_generator("ct::" #word, generic::name_of_type<K>(), generic::name_of_type<V>(), \
                         generator);                                                          \
    }                                                                                         \
  } ___reg2_##word##_##kname##_##vname;
QO_CT_MAPS(QO_CT_REGISTERER2)
#undef QO_CT_REGISTERER2

__func_register__ __fr__make_container("make-container", _make_container, group);

}  // namespace

// The type name gets angle brackets before it is interned, so a type named int is found under the
// symbol <int>.
void register_generator(char const* kind, char const* type_name, ct_generator_t generator) {
  std::string key = std::string("<") + type_name + ">";
  // key is a local string that ends with this call, so the map must be given the interned symbol
  // and never key.c_str() itself.
  __register_generator(qo_symbol_get(kind), qo_symbol_get(key.c_str()), generator);
}

void register_generator(char const* kind, char const* key_type_name, char const* value_type_name,
                        ct_generator_t generator) {
  // The two names are joined with a slash and the other overload adds the brackets: int and double
  // would give <int/double>. Maps thus share the one-key registry with sequences and sets.
  std::string joined = std::string(key_type_name) + "/" + value_type_name;
  register_generator(kind, joined.c_str(), generator);
}
