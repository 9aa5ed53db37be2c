// The utility group: the wall-clock time and a pseudo-random generator. Also
// the association-list and property-list groups, whose one built-in each is a
// placeholder answering t.
#include <cstdint>
#include <ctime>

#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/funcs.h"

namespace {

// One sequence for the whole process, of 15-bit draws. It is ours, not the C
// library's, whose range is far wider.
constexpr long long RAND_LIMIT = 32767;
uint32_t rand_state = 1;
bool rand_not_inited = true;

void seed(uint32_t s) {
  rand_state = s;
  rand_not_inited = false;
}

long long draw() {
  rand_state = rand_state * 1103515245u + 12345u;
  return (rand_state >> 16) & RAND_LIMIT;
}

void _gettime(long long& sec, long long& usec) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  sec = now.tv_sec;
  usec = now.tv_nsec / 1000;
}

// Seconds since the epoch, and the microseconds within the second as the
// second value.
qo_element_t _time(int, qo_element_t*, QoEvaluatorBase* ev, bool) {
  long long sec, usec;
  _gettime(sec, usec);
  ev->set_aux_value(qo_element_t().integer(usec));
  return qo_element_t().integer(sec);
}

qo_element_t _time2(int, qo_element_t*, QoEvaluatorBase*, bool) {
  long long sec, usec;
  _gettime(sec, usec);
  return qo_element_t().floatnum(static_cast<double>(sec) + static_cast<double>(usec) / 1000000.0);
}

// The seed is the integer's low 32 bits.
qo_element_t _srand(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  if (!argv[0].is_integer()) return qo_arg_error(ev, argv, 0, "integer");
  seed(static_cast<uint32_t>(argv[0].integer()));
  return qo_element_t();
}

// Seeds from the clock unless seeded before; the second value is the
// largest draw.
qo_element_t _rand(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  if (argc != 0) return qo_argc_error(ev, argc, 0);
  if (rand_not_inited) seed(static_cast<uint32_t>(std::time(nullptr)));
  ev->set_aux_value(qo_element_t().integer(RAND_LIMIT));
  return qo_element_t().integer(draw());
}

// Strictly between 0 and 1. It never seeds: unseeded, the sequence is the
// same in every run.
qo_element_t _rand2(int argc, qo_element_t*, QoEvaluatorBase* ev, bool) {
  if (argc != 0) return qo_argc_error(ev, argc, 0);
  return qo_element_t().floatnum((static_cast<double>(draw()) + 0.5) / (RAND_LIMIT + 1));
}

// Two functions, not one: a built-in reports under the name it was bound to.
qo_element_t _assoc(int, qo_element_t*, QoEvaluatorBase*, bool) { return qo_element_t().t(); }
qo_element_t _unkoman(int, qo_element_t*, QoEvaluatorBase*, bool) { return qo_element_t().t(); }

std::list<func_register_t>& group = __qo_funcs(QO_FUNCS_UTIL);

__func_register__ __fr__time("time", _time, group);
__func_register__ __fr__time2("time*", _time2, group);
__func_register__ __fr__srand("srand", _srand, group);
__func_register__ __fr__rand("rand", _rand, group);
__func_register__ __fr__rand2("rand*", _rand2, group);
__func_register__ __fr__assoc("assoc", _assoc, __qo_funcs(QO_FUNCS_ALIST));
__func_register__ __fr__unkoman("unkoman", _unkoman, __qo_funcs(QO_FUNCS_PLIST));

}  // namespace
