// The buffer group: making typed buffers by element type name, views and
// casts, copies, element access, clearing, sorting and the block moves.
// Each built-in checks its arguments (qo/args.h), calls one buffer operation
// and turns its answer into a value or a message. Counts, indexes and steps are taken
// whole, never cut to 32 bits; a size outside 0 to INT_MAX is refused.
#include <climits>

#include "qo/args.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/interfaces.h"
#include "qo/maccess.h"

namespace {

// The buffer argument a check passed.
BufferBase* buffer_of(qo_element_t const& v) { return qo_arg_as<BufferBase>(v); }

qo_element_t none() { return qo_element_t().none(); }

// A buffer made by the callee, or its refusal.
qo_element_t made(BufferBase* b, QoEvaluatorBase* ev) {
  // The callee gives no reason for a null, so the refusals of region and cast-region share this
  // one message.
  return b ? qo_element_t().set_dynamic(b) : ev->return_error("cannot create buffer: wrong argument");
}

// n elements of type over the bytes at p: they must lie wholly inside p's
// region and may view its storage; the buffer counts the region's owner.
qo_element_t buffer_over(char const* type, long long n, DirectPointerInterface* p,
                         QoEvaluatorBase* ev) {
  // n has already been limited to 0 to INT_MAX by _make_buffer, so the byte count is formed from a
  // bounded number. With elements of 4 bytes, n = 3 at position 8 needs bytes 8 to 19 of the
  // region.
  qo_region_t const& r = p->get_region();
  if (!r.admits(type) || !r.covers(p->get_position(), n * maccess::size_of_type(type)))
    return ev->return_error("cannot create buffer: wrong argument");
  // The region must still be live before its base is used to form an address.
  if (!r.live()) return ev->return_error("stale pointer");
  qo_base_t* b = maccess::make_buffer(type, n, r.base + p->get_position(), static_cast<qo_base_t*>(r.owner));
  return qo_element_t().set_dynamic(b);
}

qo_element_t _make_buffer(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // The 2 is the least number of arguments, which makes the last letter optional. The code below
  // therefore still has to look at argc.
  if (!qo_check_args(ev, argc, argv, 2, "siv")) return none();
  long long n = argv[1].integer();
  // Two messages split the refused sizes: a number that doesn't fit an int is an illegal size,
  // such as 3000000000, and a negative one that does fit, such as -1, is a wrong buffer size.
  if (n > INT_MAX || n < INT_MIN) return ev->return_error("illegal size: %lld", n);
  if (n < 0) return ev->return_error("wrong buffer size %lld", n);
  // p stays null when the third argument is left out or nil; then the buffer is made without an
  // outside address or owner. Another kind of value in that place is an error.
  DirectPointerInterface* p = nullptr;
  if (argc == 3 && !argv[2].nullp() && !(p = qo_arg_as<DirectPointerInterface>(argv[2])))
    return qo_arg_error(ev, argv, 2, "DirectPointerInterface");
  char const* type = argv[0].symbol();
  // The type name is looked up before the two paths part, so that both size_of_type and
  // make_buffer are given a known type.
  if (!maccess::_find_info(type)) return ev->return_error("cannot create buffer: unknown type %s", type);
  if (p) return buffer_over(type, n, p, ev);
  return qo_element_t().set_dynamic(maccess::make_buffer(type, n, nullptr, nullptr));
}

qo_element_t _region(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "Bii")) return none();
  // -1 stands for a length that was left out, so a script that passes -1 itself gets the same
  // result.
  long long n = argc == 3 ? argv[2].integer() : -1;
  return made(buffer_of(argv[0])->region(argv[1].integer(), n), ev);
}

qo_element_t _cast_region(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 3, "Bisi")) return none();
  // The type symbol stands between the two numbers, so the optional count is argv[3] here. Leaving
  // it out gives -1, as in _region.
  long long n = argc == 4 ? argv[3].integer() : -1;
  return made(buffer_of(argv[0])->region(argv[1].integer(), argv[2].symbol(), n), ev);
}

qo_element_t _copy(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "B")) return none();
  return qo_element_t().set_dynamic(buffer_of(argv[0])->copy());
}

qo_element_t _getdp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "B")) return none();
  DirectPointerInterface* p = buffer_of(argv[0])->get_directptr();
  // A missing direct pointer is no error: the answer is nil. _getowner treats a missing owner the
  // same way.
  return p ? qo_element_t().set_dynamic(p) : qo_element_t();
}

qo_element_t _getowner(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "b")) return none();
  qo_base_t* owner = buffer_of(argv[0])->get_owner();
  return owner ? qo_element_t().set_dynamic(owner) : qo_element_t();
}

qo_element_t _get_length(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "b")) return none();
  return qo_element_t().integer(buffer_of(argv[0])->get_length());
}

qo_element_t _clear(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "Wv")) return none();
  BufferBase* b = buffer_of(argv[0]);
  // The choice depends on the number of arguments, not on the value, so an explicit nil is handed
  // to clear_by like other values and may be refused.
  if (argc == 1)
    b->clear();
  else if (!b->clear_by(argv[1]))
    return ev->return_error("incompatible value: %s", argv[1].show(false).c_str());
  return argv[0];
}

qo_element_t _reverse(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "W")) return none();
  buffer_of(argv[0])->reverse();
  return argv[0];
}

qo_element_t _sort(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 1, "S")) return none();
  // Sorting belongs to an interface of its own. The letter S in the check stands for it, which is
  // why the result of the cast is used without a null test.
  qo_arg_as<SortableBufferInterface>(argv[0])->sort();
  return argv[0];
}

qo_element_t _get(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "Bi")) return none();
  // The buffer judges the index itself and fills out; out is answered only when get returns true.
  qo_element_t out;
  if (!buffer_of(argv[0])->get(argv[1].integer(), out))
    return ev->return_error("out of range (%lld)", argv[1].integer());
  return out;
}

qo_element_t _set(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 3, "Wiv")) return none();
  // The script gets back what the buffer put in stored, not argv[2]. A false from set doesn't say
  // whether the index or the value was refused, so the message names neither.
  qo_element_t stored;
  if (!buffer_of(argv[0])->set(argv[1].integer(), argv[2], stored))
    return ev->return_error("invalid argument");
  return stored;
}

qo_element_t _shift(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "Wiv")) return none();
  BufferBase* b = buffer_of(argv[0]);
  // Without a fill value the shift has no result to look at. With one, the buffer can refuse the
  // value, and the message then shows it.
  if (argc == 2)
    b->shift(argv[1].integer());
  else if (!b->shift(argv[1].integer(), argv[2]))
    return ev->return_error("incompatible value: %s", argv[2].show(false).c_str());
  return argv[0];
}

qo_element_t _rotate(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "Wi")) return none();
  // Unlike swap_division, rotate has no refusal that is looked at here, so the count goes through
  // as given.
  buffer_of(argv[0])->rotate(argv[1].integer());
  return argv[0];
}

qo_element_t _swap_division(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 2, "Wi")) return none();
  if (!buffer_of(argv[0])->swap_division(argv[1].integer()))
    return ev->return_error("out of range (%lld)", argv[1].integer());
  return argv[0];
}

qo_element_t _swap(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 3, "Wii")) return none();
  // One false covers both indexes, so the message can't tell which of them was out of range.
  if (!buffer_of(argv[0])->swap(argv[1].integer(), argv[2].integer()))
    return ev->return_error("out of range");
  return argv[0];
}

qo_element_t _swap_region(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!qo_check_args(ev, argc, argv, 5, "Wiiii")) return none();
  // The four numbers go on in the order the script gave them; the buffer does the range test for
  // them together.
  if (!buffer_of(argv[0])->swap_region(argv[1].integer(), argv[2].integer(), argv[3].integer(),
                                       argv[4].integer()))
    return ev->return_error("out of range");
  return argv[0];
}

// group must be initialized before the objects below, whose constructors receive it; the order of
// declaration ensures that.
std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_BUFFER);
__func_register__ __fr__make_buffer("make-buffer", _make_buffer, group);
__func_register__ __fr__region("buf::region", _region, group);
__func_register__ __fr__cast_region("buf::cast-region", _cast_region, group);
__func_register__ __fr__copy("buf::copy", _copy, group);
__func_register__ __fr__getdp("buf::dp", _getdp, group);
__func_register__ __fr__getowner("buf::owner", _getowner, group);
__func_register__ __fr__get_length("buf::length", _get_length, group);
__func_register__ __fr__clear("buf::clear", _clear, group);
__func_register__ __fr__reverse("buf::reverse", _reverse, group);
__func_register__ __fr__sort("buf::sort", _sort, group);
__func_register__ __fr__get("buf::get", _get, group);
__func_register__ __fr__set("buf::set", _set, group);
__func_register__ __fr__shift("buf::shift", _shift, group);
__func_register__ __fr__rotate("buf::rotate", _rotate, group);
__func_register__ __fr__swap_division("buf::swap-division", _swap_division, group);
__func_register__ __fr__swap("buf::swap", _swap, group);
__func_register__ __fr__swap_region("buf::swap-region", _swap_region, group);

}  // namespace
