// The string group: "make-string" and the "str::" built-ins over qo_string_t.
// The editing ones change the string they are given and answer it; positions
// and lengths count letters, "str::c-length" bytes. No text of INT_MAX bytes
// or more is made: the call fails with "out of memory" and changes nothing
// (the string object throws std::bad_alloc, which the call path reports).
#include <climits>
#include <cstring>
#include <memory>

#include "qo/builtin.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "qo/funcs.h"
#include "qo/string.h"

namespace {

qo_element_t failure() { return qo_element_t().none(); }

qo_element_t answer(qo_base_t* object) { return qo_element_t().set_dynamic(object); }

// Checks the count, then the kind of each argument in order, against a
// signature: 's' a string, 'i' an integer; the arguments after '|' may be left
// out, and a final '*' repeats the last kind without limit. False after
// reporting the first fault.
bool check_args(QoEvaluatorBase* ev, int argc, qo_element_t* argv, char const* sig) {
  int min = 0, max = 0;
  bool optional = false, more = false;
  for (char const* p = sig; *p; ++p) {
    if (*p == '|') {
      optional = true;
    } else if (*p == '*') {
      more = true;
    } else {
      ++max;
      if (!optional) ++min;
    }
  }
  if (argc < min || (argc > max && !more)) {
    qo_argc_error(ev, argc, min);
    return false;
  }
  char kind = 0;
  char const* p = sig;
  for (int i = 0; i < argc; ++i) {
    if (*p == '|') ++p;
    if (*p && *p != '*') kind = *p++;
    bool ok = kind == 's' ? argv[i].get_string() != nullptr : argv[i].is_integer();
    if (!ok) {
      qo_arg_error(ev, argv, i, kind == 's' ? "qo_string_t" : "integer");
      return false;
    }
  }
  return true;
}

// A script integer as a position, length or count. Beyond int it saturates
// rather than wraps, so that it keeps its meaning: past every text, or
// negative.
int int_arg(qo_element_t const& v) {
  long long n = v.integer();
  return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

int int_arg(int argc, qo_element_t* argv, int i, int absent) {
  return i < argc ? int_arg(argv[i]) : absent;
}

// The strings argv[0 .. n) joined with sep (null for none) between every two;
// the first one receives the text when `destructive`, else a new string in its
// set does. Every text is read as it was before the call. The first string
// makes room once and then appends in place, so building a text by repeated
// joins costs time in proportion to its length.
qo_element_t _strjoin(bool destructive, qo_string_t const* sep, int n, qo_element_t* argv,
                      QoEvaluatorBase* ev) {
  if (n == 0) return answer(new qo_string_t());
  if (n == 1) return argv[0];
  long long seplen = sep ? sep->c_str_length() : 0;
  long long total = (n - 1) * seplen;
  for (int i = 0; i < n; ++i) total += argv[i].get_string()->c_str_length();
  if (total > INT_MAX - 1) return ev->return_error("out of memory");
  qo_string_t* first = argv[0].get_string();
  if (destructive) {
    // Appending in place: only the first string changes, and its text as it
    // was before the call stays the prefix of its buffer, so a string named
    // twice (the separator too) contributes that prefix.
    int before = first->c_str_length();
    auto text_of = [&](qo_string_t const* s) {
      return std::pair(s->c_str(), s == first ? before : s->c_str_length());
    };
    first->reserve(static_cast<int>(total));
    for (int i = 1; i < n; ++i) {
      if (sep) {
        auto [t, k] = text_of(sep);
        first->append(t, k);
      }
      auto [t, k] = text_of(argv[i].get_string());
      first->append(t, k);
    }
    return argv[0];
  }
  std::unique_ptr<char[]> buf(new char[total + 1]);
  char* w = buf.get();
  for (int i = 0; i < n; ++i) {
    if (i > 0 && sep) {
      std::memcpy(w, sep->c_str(), seplen);
      w += seplen;
    }
    qo_string_t const* s = argv[i].get_string();
    std::memcpy(w, s->c_str(), s->c_str_length());
    w += s->c_str_length();
  }
  *w = 0;
  qo_string_t* s = new qo_string_t(first->get_charset(), buf.get(), false);
  buf.release();
  return answer(s);
}

qo_element_t _str_new(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "|s")) return failure();
  return answer(new qo_string_t(argc > 0 ? argv[0].get_string()->c_str() : "", true));
}

qo_element_t _str_nconc(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "|s*")) return failure();
  return _strjoin(true, nullptr, argc, argv, ev);
}

qo_element_t _str_append(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "|s*")) return failure();
  return _strjoin(false, nullptr, argc, argv, ev);
}

qo_element_t _str_copy(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "ss")) return failure();
  argv[0].get_string()->set(argv[1].get_string()->c_str(), true);
  return argv[0];
}

qo_element_t _str_join(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "s|s*")) return failure();
  return _strjoin(false, argv[0].get_string(), argc - 1, argv + 1, ev);
}

qo_element_t _str_njoin(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "s|s*")) return failure();
  return _strjoin(true, argv[0].get_string(), argc - 1, argv + 1, ev);
}

qo_element_t _str_clear(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "s")) return failure();
  argv[0].get_string()->clear();
  return argv[0];
}

qo_element_t _str_cut(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "si|i")) return failure();
  if (!argv[0].get_string()->cut(int_arg(argv[1]), int_arg(argc, argv, 2, -1)))
    return ev->return_error("wrong index %lld", argv[1].integer());
  return argv[0];
}

qo_element_t _str_splice(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "sis")) return failure();
  if (!argv[0].get_string()->splice(int_arg(argv[1]), argv[2].get_string()->c_str()))
    return ev->return_error("wrong index %lld", argv[1].integer());
  return argv[0];
}

qo_element_t _str_get_bytes(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "s")) return failure();
  return qo_element_t().integer(argv[0].get_string()->c_str_length());
}

qo_element_t _str_get_words(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "s")) return failure();
  return qo_element_t().integer(argv[0].get_string()->length());
}

qo_element_t _str_split(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "ss|i")) return failure();
  qo_cons_t* pieces =
      argv[0].get_string()->split(argv[1].get_string()->c_str(), int_arg(argc, argv, 2, 0));
  return pieces ? answer(pieces) : qo_element_t();
}

qo_element_t _str_find(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "ss|i")) return failure();
  int at = argv[0].get_string()->find(argv[1].get_string()->c_str(), int_arg(argc, argv, 2, 0));
  return at < 0 ? qo_element_t() : qo_element_t().integer(at);
}

qo_element_t _str_invert(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "s")) return failure();
  argv[0].get_string()->invert();
  return argv[0];
}

qo_element_t _str_substr(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "si|i")) return failure();
  qo_string_t* s = argv[0].get_string()->substr(int_arg(argv[1]), int_arg(argc, argv, 2, -1));
  return s ? answer(s) : qo_element_t();
}

qo_element_t _str_count(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "ss")) return failure();
  return qo_element_t().integer(argv[0].get_string()->count(argv[1].get_string()->c_str()));
}

qo_element_t _str_replace(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (!check_args(ev, argc, argv, "sss|i")) return failure();
  int n = argv[0].get_string()->replace(argv[1].get_string()->c_str(),
                                        argv[2].get_string()->c_str(), int_arg(argc, argv, 3, 0));
  ev->set_aux_value(qo_element_t().integer(n));
  return argv[0];
}

// The group's names, in the order an evaluator binds them.
__func_register__ __fr__str_new("make-string", _str_new, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_nconc("str::cat", _str_nconc, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_append("str::cat'", _str_append, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_copy("str::set", _str_copy, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_join("str::join", _str_join, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_njoin("str::join!", _str_njoin, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_clear("str::clear", _str_clear, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_cut("str::cut", _str_cut, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_splice("str::splice", _str_splice, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_get_bytes("str::c-length", _str_get_bytes, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_get_words("str::length", _str_get_words, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_split("str::split", _str_split, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_find("str::find", _str_find, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_invert("str::invert", _str_invert, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_substr("str::substr", _str_substr, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_count("str::count", _str_count, __qo_funcs(QO_FUNCS_STRING));
__func_register__ __fr__str_replace("str::replace", _str_replace, __qo_funcs(QO_FUNCS_STRING));

}  // namespace
