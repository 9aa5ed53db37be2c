// The stream group: "stream?", the makers of file and string streams, and the
// "io::" built-ins, each one stream operation. An operation the stream does
// not support, and any operation on a closed stream, fails with "illegal
// operation". The end of input is no failure (a read answers nil), nor is a
// write the stream does not take (nil) or a move it cannot make (f).
// Integers written or put back keep their low 8 bits as bytes and their low
// 32 bits as letter codes.
#include <cstdint>

#include "qo/args.h"
#include "qo/buf_stream.h"
#include "qo/builtin.h"
#include "qo/eval.h"
#include "qo/file_stream.h"
#include "qo/funcs.h"
#include "qo/mem_stream.h"
#include "qo/string.h"

namespace {

// The answer once stream_arg or stream_and_integer has returned null: the error is already
// reported, so the caller adds no second one. It is not the default-made qo_element_t(), which
// stands for nil and is an ordinary answer.
qo_element_t failure() { return qo_element_t().none(); }
qo_element_t truth(bool b) { return b ? qo_element_t().t() : qo_element_t().f(); }
qo_element_t integer(long long n) { return qo_element_t().integer(n); }
// The stream operations called below, apart from close, tell two things apart: the returned bool
// says whether the stream supports the operation, and the bool passed by reference says how it
// went. Only a false return leads here; a false `done` becomes nil or f.
qo_element_t illegal(QoEvaluatorBase* ev) { return ev->return_error("illegal operation"); }

// Null for a value that holds no object as well as for an object that is no stream. Whether the
// stream is closed is not looked at here.
qo_stream_base_t* stream_of(qo_element_t const& v) {
  qo_base_t* o = v.get_dynamic();
  return o ? o->as_stream() : nullptr;
}

// Checks the count against min and max (-1: any number more), then that the
// first argument is a stream and open. Null after reporting the fault.
qo_stream_base_t* stream_arg(QoEvaluatorBase* ev, int argc, qo_element_t* argv, int min,
                             int max) {
  // The count comes first because argv[0] is read below; every caller asks for a min of at least
  // 1. With min 2 and max -1, five arguments pass; with min 1 and max 1, two fail, and the error
  // is still given min as the expected count.
  if (argc < min || (max >= 0 && argc > max)) {
    qo_argc_error(ev, argc, min);
    return nullptr;
  }
  qo_stream_base_t* s = stream_of(argv[0]);
  if (!s) {
    qo_arg_error(ev, argv, 0, "qo_stream_base_t");
    return nullptr;
  }
  // Checked in this one place, so callers can run their operation on the result without asking
  // again.
  if (s->closed()) {
    illegal(ev);
    return nullptr;
  }
  return s;
}

// The stream and one integer, whose low bits the operation takes.
qo_stream_base_t* stream_and_integer(QoEvaluatorBase* ev, int argc, qo_element_t* argv, int max) {
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 2, max);
  // `s` must be tested first: when stream_arg has failed, argc may be below 2 and argv[1] may not
  // exist, and a second error would be reported on top of the first.
  if (s && !argv[1].is_integer()) {
    qo_arg_error(ev, argv, 1, "integer");
    return nullptr;
  }
  return s;
}

// A closed stream still answers t, and a value of any other kind answers f instead of raising an
// error.
qo_element_t _streamp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  return truth(stream_of(argv[0]) != nullptr);
}

qo_element_t _IO_open(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  // Both arguments are checked before either text is taken, since get_string() is null for other
  // kinds.
  for (int i = 0; i < 2; ++i)
    if (!argv[i].get_string()) return qo_arg_error(ev, argv, i, "qo_string_t");
  char const* path = argv[0].get_string()->c_str();
  char const* mode = argv[1].get_string()->c_str();
  // The smart pointer owns the stream from the start, so the early return after a failed open does
  // not leak it.
  QoSmartPointer<qo_file_stream_t> s(new qo_file_stream_t);
  if (!s->open(path, mode))
    return ev->return_error("could not open file %s: mode=[%s]: ", path, mode);
  return qo_element_t().set_dynamic(s);
}

// The second argument may be of any kind: only its truth is used, so it gets no check.
qo_element_t _IO_make_str_stream(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  qo_string_t* target = argv[0].get_string();
  if (!target) return qo_arg_error(ev, argv, 0, "qo_string_t");
  return qo_element_t().set_dynamic(new qo_str_stream_t(target, argv[1].truep()));
}

// Over a buffer of numbers whose storage is still there.
qo_element_t _IO_make_buf_stream(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  if (argc != 2) return qo_argc_error(ev, argc, 2);
  BufferBase* target = qo_arg_as<BufferBase>(argv[0]);
  if (!target) return qo_arg_error(ev, argv, 0, "BufferBase");
  // The order decides the error: a buffer of an unsuitable kind gives "illegal operation" even if
  // its storage is gone, while "stale pointer" is kept for a suitable buffer without live storage.
  if (!qo_buf_stream_t::can_stream(target)) return illegal(ev);
  if (!target->storage_live()) return ev->return_error("stale pointer");
  return qo_element_t().set_dynamic(new qo_buf_stream_t(target, argv[1].truep()));
}

qo_element_t _OP_close(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 1, 1);
  if (!s) return failure();
  // close has no `done` result, so a false return is reported as an illegal operation and f is
  // never answered.
  return s->close() ? qo_element_t().t() : illegal(ev);
}

// flush, eof and error: t when the flag asked for is set.
qo_element_t flag(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                  bool (qo_stream_base_t::*op)(bool&)) {
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 1, 1);
  if (!s) return failure();
  bool done = false;
  // An end-of-input test on a supporting stream that is not at its end gives f; on a stream
  // without the operation it is an error, not f.
  return (s->*op)(done) ? truth(done) : illegal(ev);
}

qo_element_t _OP_flush(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return flag(argc, argv, ev, &qo_stream_base_t::flush);
}

qo_element_t _OP_eofp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return flag(argc, argv, ev, &qo_stream_base_t::eof);
}

// Asking a closed stream for its error flag is itself an error, as stream_arg stops the call
// before the flag is read.
qo_element_t _OP_errorp(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return flag(argc, argv, ev, &qo_stream_base_t::error);
}

qo_element_t _OP_tell(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 1, 1);
  if (!s) return failure();
  long long pos = 0;
  bool done = false;
  if (!s->tell(pos, done)) return illegal(ev);
  // `pos` counts only when `done` is set. Position 0 is therefore answered as the integer 0 and
  // stays distinct from nil.
  return done ? integer(pos) : qo_element_t();
}

// Shared by the three seeks, which differ only in the member function passed as `op`. The max of 2
// makes the count exact, unlike the unget built-ins.
qo_element_t seek(int argc, qo_element_t* argv, QoEvaluatorBase* ev,
                  bool (qo_stream_base_t::*op)(long long, bool&)) {
  qo_stream_base_t* s = stream_and_integer(ev, argc, argv, 2);
  if (!s) return failure();
  bool done = false;
  // The offset goes on as a long long, without the narrowing that the put and unget built-ins
  // apply, and its sign is left to the stream to judge.
  return (s->*op)(argv[1].integer(), done) ? truth(done) : illegal(ev);
}

qo_element_t _OP_seek_cur(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return seek(argc, argv, ev, &qo_stream_base_t::seek_cur);
}

qo_element_t _OP_seek_set(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return seek(argc, argv, ev, &qo_stream_base_t::seek_set);
}

qo_element_t _OP_seek_end(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return seek(argc, argv, ev, &qo_stream_base_t::seek_end);
}

qo_element_t _OP_getb(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 1, 1);
  if (!s) return failure();
  char c = 0;
  bool done = false;
  if (!s->get_ch(c, done)) return illegal(ev);
  // The cast keeps the answer in 0 to 255. Where char is signed, a byte with all bits set would
  // otherwise come out as -1 instead of 255.
  return done ? integer(static_cast<unsigned char>(c)) : qo_element_t();
}

qo_element_t _OP_getl(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 1, 1);
  if (!s) return failure();
  int code = 0;
  bool done = false;
  if (!s->get_letter(code, done)) return illegal(ev);
  // The code is answered as the stream gave it, and nil means no letter was read, so a code of 0
  // is still a letter.
  return done ? integer(code) : qo_element_t();
}

// gets and gets': a new string of the next line, with or without its newline.
qo_element_t get_text(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool line) {
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 1, 1);
  if (!s) return failure();
  // Held by a smart pointer so that the string is released when the read is unsupported or finds
  // nothing; only a successful read hands it to the script.
  QoSmartPointer<qo_string_t> text(new qo_string_t());
  bool done = false;
  if (!(line ? s->get_line(*text, done) : s->get_str(*text, done))) return illegal(ev);
  return done ? qo_element_t().set_dynamic(text) : qo_element_t();
}

qo_element_t _OP_gets(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return get_text(argc, argv, ev, false);
}

qo_element_t _OP_get_line(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return get_text(argc, argv, ev, true);
}

// The first two kinds take integers and the last two take strings; put relies on this split for
// its argument check.
enum put_kind_t { PUT_BYTE, PUT_LETTER, PUT_TEXT, PUT_LINE };

// The items after the stream, in order: each is checked, then written. An
// item the stream does not take ends the call with nil; items already
// written stay written. The answer is the last item as it was written.
qo_element_t put(int argc, qo_element_t* argv, QoEvaluatorBase* ev, put_kind_t kind) {
  // The min of 2 guarantees at least one item, so the loop runs and `last` is set before it is
  // answered.
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 2, -1);
  if (!s) return failure();
  bool text = kind == PUT_TEXT || kind == PUT_LINE;
  qo_element_t last;
  for (int i = 1; i < argc; ++i) {
    qo_string_t* str = argv[i].get_string();
    // The check sits inside the loop, so a bad item does not undo earlier ones: for a stream, "a"
    // and 5, io::puts writes "a" and then reports argument 2.
    if (text ? !str : !argv[i].is_integer())
      return qo_arg_error(ev, argv, i, text ? "qo_string_t" : "integer");
    // Fresh for each item, so the success of one cannot hide the refusal of the next.
    bool done = false;
    bool supported;
    switch (kind) {
      case PUT_BYTE: {
        // 321 is written and answered as 65 (321 - 256), and -1 as 255.
        unsigned char byte = static_cast<unsigned char>(argv[i].integer());
        supported = s->put_ch(static_cast<char>(byte), done);
        last = integer(byte);
        break;
      }
      case PUT_LETTER: {
        // 4294967361, which is 2^32 + 65, becomes 65. The result is signed, so a value with bit 31
        // set is written and answered as a negative code.
        int32_t code = static_cast<int32_t>(argv[i].integer());
        supported = s->put_letter(code, done);
        last = integer(code);
        break;
      }
      case PUT_TEXT:
        supported = s->put_str(str->c_str(), done);
        // The answer is the argument itself, not a new string.
        last = argv[i];
        break;
      case PUT_LINE:
        supported = s->put_line(str->c_str(), done);
        last = argv[i];
        break;
    }
    // Support is tested before `done`, so an unsupported operation is an error and not the nil of
    // a refused item.
    if (!supported) return illegal(ev);
    if (!done) return qo_element_t();
  }
  return last;
}

qo_element_t _OP_putb(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return put(argc, argv, ev, PUT_BYTE);
}

qo_element_t _OP_putl(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return put(argc, argv, ev, PUT_LETTER);
}

qo_element_t _OP_puts(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return put(argc, argv, ev, PUT_TEXT);
}

qo_element_t _OP_put_line(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  return put(argc, argv, ev, PUT_LINE);
}

// The unget built-ins take the stream and one item; more are ignored.
qo_element_t _OP_ungetb(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // A max of -1 lets extra arguments through; they are not even checked for their kind.
  qo_stream_base_t* s = stream_and_integer(ev, argc, argv, -1);
  if (!s) return failure();
  bool done = false;
  // Narrowed to one byte as in io::putb, but the answer is t or f, not the byte.
  return s->unget_ch(static_cast<char>(argv[1].integer()), done) ? truth(done) : illegal(ev);
}

qo_element_t _OP_ungetl(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  qo_stream_base_t* s = stream_and_integer(ev, argc, argv, -1);
  if (!s) return failure();
  bool done = false;
  return s->unget_letter(static_cast<int32_t>(argv[1].integer()), done) ? truth(done)
                                                                        : illegal(ev);
}

qo_element_t _OP_ungets(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // stream_and_integer does not fit, as the item is a string; the min of 2 still makes argv[1]
  // present.
  qo_stream_base_t* s = stream_arg(ev, argc, argv, 2, -1);
  if (!s) return failure();
  qo_string_t* str = argv[1].get_string();
  if (!str) return qo_arg_error(ev, argv, 1, "qo_string_t");
  bool done = false;
  // Takes the string object itself, where put hands over only its characters.
  return s->unget_str(str, done) ? truth(done) : illegal(ev);
}

// A byte view of an open memory stream's bytes before its position.
qo_element_t _OP_peep_momory(int argc, qo_element_t* argv, QoEvaluatorBase* ev, bool) {
  // stream_arg is not used because a plain stream is not enough here: the concrete class is
  // needed. The same order is kept by hand, count, then kind, then closed.
  if (argc != 1) return qo_argc_error(ev, argc, 1);
  qo_base_t* o = argv[0].get_dynamic();
  // A stream of another class fails as a wrong argument, not as an illegal operation.
  qo_mem_stream_t* s = o ? dynamic_cast<qo_mem_stream_t*>(o) : nullptr;
  if (!s) return qo_arg_error(ev, argv, 0, "qo_mem_stream_t");
  if (s->closed()) return illegal(ev);
  return qo_element_t().set_dynamic(s->peep_internal_memory());
}

// The group's names, in the order an evaluator binds them.
__func_register__ __fr__streamp("stream?", _streamp, __qo_funcs(QO_FUNCS_STREAM));
// Objects at namespace scope in one file are constructed from top to bottom, so moving one of
// these lines changes the order of registration.
__func_register__ __fr__IO_open("make-file-stream", _IO_open, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__IO_make_str_stream("make-string-stream", _IO_make_str_stream,
                                           __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__IO_make_buf_stream("make-buffer-stream", _IO_make_buf_stream,
                                           __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_close("io::close", _OP_close, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_flush("io::flush", _OP_flush, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_eofp("io::eof?", _OP_eofp, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_errorp("io::error?", _OP_errorp, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_tell("io::tell", _OP_tell, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_seek_cur("io::seek-cur", _OP_seek_cur, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_seek_set("io::seek-set", _OP_seek_set, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_seek_end("io::seek-end", _OP_seek_end, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_getb("io::getb", _OP_getb, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_getl("io::getl", _OP_getl, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_gets("io::gets", _OP_gets, __qo_funcs(QO_FUNCS_STREAM));
// The quote is part of the name that scripts use, as it is in "io::puts'".
__func_register__ __fr__OP_get_line("io::gets'", _OP_get_line, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_putb("io::putb", _OP_putb, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_putl("io::putl", _OP_putl, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_puts("io::puts", _OP_puts, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_put_line("io::puts'", _OP_put_line, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_ungetb("io::ungetb", _OP_ungetb, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_ungetl("io::ungetl", _OP_ungetl, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_ungets("io::ungets", _OP_ungets, __qo_funcs(QO_FUNCS_STREAM));
__func_register__ __fr__OP_peep_momory("io::peep-memory", _OP_peep_momory,
                                       __qo_funcs(QO_FUNCS_STREAM));

}  // namespace
