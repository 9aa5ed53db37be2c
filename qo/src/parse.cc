// The reader: forms from the lexer's tokens.
#include "qo/parse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "qo/charset.h"
#include "qo/container.h"
#include "qo/depth.h"
#include "qo/eval.h"
#include "qo/lexer.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

QO_SYMREGISTER(SYM_ELLIPSIS, "...");

std::map<char const*, qo_sharplist_decoder_t>& builtin_decoders() {
  static std::map<char const*, qo_sharplist_decoder_t> table;
  return table;
}

__sd_registerer__ float_decoder("FLOAT", _floating_number_decoder);

qo_element_t none() { return qo_element_t().none(); }
qo_element_t symbol_value(char const* name) { return qo_element_t().symbol(name); }
qo_element_t interned(std::string const& name) { return symbol_value(qo_symbol_get(name.c_str())); }
qo_element_t cons(qo_element_t const& car, qo_element_t const& cdr) {
  return qo_element_t().set_dynamic(new qo_cons_t(car, cdr));
}
qo_element_t form2(char const* head, qo_element_t const& x) {
  return cons(symbol_value(head), cons(x, qo_element_t()));
}

void report(char const* message) { std::fputs(message, stdout); }

// Builds a list front to back. The first cell is locked: a script decoder
// run while the list is still being read may start a collection, and the
// list is no root before the reader hands it out.
class list_builder {
 public:
  void add(qo_element_t const& v) {
    qo_cons_t* cell = new qo_cons_t(v);
    if (last) {
      last->part_cdr.set_dynamic(cell);
    } else {
      list.set_dynamic(cell);
      lock = cell;
    }
    last = cell;
  }
  // Ends the list with a dotted tail; with no cell the tail is the list.
  void end_with(qo_element_t const& tail) { (last ? last->part_cdr : list) = tail; }

  qo_element_t list;
  qo_cons_t* last = nullptr;

 private:
  QoGuardedPointer<qo_cons_t> lock;
};

// The proper list elements rewritten by an extended closer and its operator.
qo_element_t fold(std::vector<qo_element_t> const& e, int closer, qo_element_t const& op) {
  list_builder b;
  size_t n = e.size();
  switch (closer) {
    case QO_TK_RPAREN_DOT:
    case QO_TK_RBRACE_DOT: {
      qo_element_t acc = e[0];
      for (size_t i = 1; i < n; ++i) acc = cons(op, cons(acc, cons(e[i], qo_element_t())));
      return acc;
    }
    case QO_TK_RPAREN_DOT_DOT:
    case QO_TK_RBRACE_DOT_DOT: {
      qo_element_t acc = e[n - 1];
      for (size_t i = n - 1; i-- > 0;) acc = cons(op, cons(e[i], cons(acc, qo_element_t())));
      return acc;
    }
    case QO_TK_RBRACKET_DOT:
      for (size_t i = 0; i < n; ++i) {
        if (i > 0) b.add(op);
        b.add(e[i]);
      }
      return b.list;
    default:  // "].."
      for (qo_element_t const& v : e) {
        b.add(op);
        b.add(v);
      }
      b.add(op);
      return b.list;
  }
}

}  // namespace

void QoParser::_register_sharplist_decoder(char const* name, qo_sharplist_decoder_t decoder) {
  if (name) builtin_decoders()[qo_symbol_get(name)] = decoder;
}

QoParser::QoParser(std::istream* in, QoEvaluatorBase* evaluator)
    : lexer(new QoFlexLexer(in)), evaluator(evaluator) {}

QoParser::~QoParser() = default;

bool QoParser::read(qo_element_t& form) {
  error_line = 0;
  if (!input_lex()) {
    if (lexer->failed()) error_line = lexer->lineno();
    return false;
  }
  int line = lexer->lineno();
  qo_element_t v = get_elem();
  if (v.is_none()) {
    error_line = line;
    return false;
  }
  form = v;
  last_form_line = line;
  return true;
}

// A scanner failure reads as the end of input; the lexer then reports
// failed(), and answers the end from then on. Running out of memory is no
// scan error: it goes on as bad_alloc, with the lexer likewise abandoned.
bool QoParser::input_lex() {
  try {
    token = lexer->yylex();
  } catch (QoLexerError const&) {
    token = QO_TK_END;
  } catch (std::bad_alloc const&) {
    lexer->abandon();
    throw;
  }
  return token != QO_TK_END;
}

qo_element_t QoParser::get_elem() {
  if (qo_stack_exhausted()) {
    report("nesting too deep\n");
    return none();
  }
  switch (token) {
    case QO_TK_END:  // a prefix or a closer's operator missing
      return none();
    case QO_TK_TRUE:
      return qo_element_t().t();
    case QO_TK_FALSE:
      return qo_element_t().f();
    case QO_TK_DECIMAL:
    case QO_TK_BINARY:
    case QO_TK_HEX:
    case QO_TK_OCTAL:
      return qo_element_t().integer(qo_token_integer(token, lexer->YYText()));
    case QO_TK_FLOAT:
      return qo_element_t().floatnum(qo_token_float(lexer->YYText()));
    case QO_TK_SYMBOL:
      return get_symbol();
    case QO_TK_ELLIPSIS:
      return symbol_value(SYM_ELLIPSIS);
    case QO_TK_STRING:
      return qo_element_t().set_dynamic(new qo_string_t(lexer->string_text().c_str(), true));
    case QO_TK_KEYWORD:
      return qo_element_t().keyword(qo_keyword_get(lexer->YYText()));
    case QO_TK_OPEN_STRING:
      report_open_string();
      return none();
    case QO_TK_CHAR:
      return qo_element_t().integer(
          QoCharSetBase::mb_to_int(lexer->char_bytes(), lexer->char_count()));
    case QO_TK_LPAREN:
      return get_list(QO_TK_RPAREN, QO_TK_RPAREN_DOT, QO_TK_RPAREN_DOT_DOT);
    case QO_TK_LBRACE:
      return get_list(QO_TK_RBRACE, QO_TK_RBRACE_DOT, QO_TK_RBRACE_DOT_DOT);
    case QO_TK_LBRACKET:
    case QO_TK_SHARP_BRACKET: {
      bool infix = token == QO_TK_LBRACKET;
      qo_element_t list =
          infix ? get_list(QO_TK_RBRACKET, QO_TK_RBRACKET_DOT, QO_TK_RBRACKET_DOT_DOT)
                : get_list(QO_TK_RBRACKET, -1, -1);
      if (list.is_none() || list.nullp()) return list;
      return cons(symbol_value(infix ? SYM_IEXPR : SYM_SHARP_LIST), list);
    }
    case QO_TK_SHARP_SHARP_PAREN: {
      qo_element_t dropped = get_list(QO_TK_RPAREN, QO_TK_RPAREN_DOT, QO_TK_RPAREN_DOT_DOT);
      return dropped.is_none() ? dropped : qo_element_t();
    }
    case QO_TK_SHARP_SHARP_BRACE:
      return get_sharplist();
    case QO_TK_SHARP_PAREN:
      return get_ct_vector();
    case QO_TK_SHARP_BRACE:
      return get_ct_list();
    case QO_TK_QUOTE:
      return get_prefixed(SYM_QUOTE);
    case QO_TK_COMMA:
      return get_prefixed(SYM_SYS_UNQUOTE);
    case QO_TK_COMMA_AT:
      return get_prefixed(SYM_SYS_SPLICE);
    case QO_TK_SHARP_QUOTE:
      return get_prefixed(SYM_FUNCTION);
    case QO_TK_SHARP_COLON:
      return get_prefixed(SYM_UNIQUE);
    case QO_TK_SHARP_QUESTION:
      return get_prefixed(SYM_QUESTION);
    case QO_TK_SHARP_STAR:
      return get_prefixed(SYM_VREF);
    case QO_TK_SHARP_AMPERSAND:
      return get_prefixed(SYM_VARIABLE);
    case QO_TK_BACKQUOTE:
      return get_backquoted();
    case QO_TK_BACKSLASH:
      return get_marked();
    case QO_TK_NON_ASCII:
      report_non_ascii("outside a string or comment");
      return none();
    case QO_TK_NON_ASCII_AFTER_CHAR:
      report_non_ascii("in a character literal of more than one letter");
      return none();
    default:  // a closer or "." where a form should begin
      report("err!\n");
      return none();
  }
}

// The elements up to `close`. ext1 and ext2 (or -1) are the extended closers
// that take an operator. Any failure makes the whole list none: a partial
// list is never a form.
qo_element_t QoParser::get_list(int close, int ext1, int ext2) {
  list_builder b;
  bool dot = false;   // a "." was read
  bool tail = false;  // the element after it too
  for (;;) {
    if (!input_lex()) {
      report("list error!\n");
      return none();
    }
    if (token == close) return b.list;
    if (tail) {  // even an extended closer: a dotted list has no elements to fold
      report("list error!\n");
      return none();
    }
    if (ext1 >= 0 && (token == ext1 || token == ext2)) {
      int closer = token;
      input_lex();
      qo_element_t op = get_elem();
      if (op.is_none()) return none();
      std::vector<qo_element_t> elements;
      for (qo_cons_t* c = b.list.get_cons(); c; c = c->next_cons())
        elements.push_back(c->part_car);
      return elements.size() < 2 ? b.list : fold(elements, closer, op);
    }
    if (token == QO_TK_DOT) {
      if (dot) {
        report("list error!\n");
        return none();
      }
      dot = true;
      continue;
    }
    qo_element_t v = get_elem();
    if (v.is_none()) return v;
    if (dot) {
      b.end_with(v);
      tail = true;
    } else {
      b.add(v);
    }
  }
}

// The offending byte ends the token's text; `where` says where it stands.
void QoParser::report_non_ascii(char const* where) {
  char message[128];
  std::snprintf(message, sizeof message, "non-ASCII byte 0x%02X at line %d, %s!\n",
                static_cast<unsigned char>(lexer->YYText()[lexer->YYLeng() - 1]), lexer->lineno(),
                where);
  report(message);
}

// "string not terminated!", with where the string began. When a letter of
// a string before it, or of its own, took a quote, the quotes after it have
// paired up wrongly: the first such string is named instead, with the hint
// that it may have taken its closing quote. Text written in another
// character set (a Latin-1 "é", say) holds bytes that begin a letter of two
// here.
void QoParser::report_open_string() {
  int const taken = lexer->quote_taken_line();
  char message[192];
  std::snprintf(message, sizeof message, "string not terminated! (the string began at line %d%s)\n",
                taken ? taken : lexer->open_string_line(),
                taken ? "; a byte beyond ASCII before its closing quote may have taken the quote "
                        "as part of a letter"
                      : "");
  report(message);
}

qo_element_t QoParser::get_ct_list() {
  return _build_container<List<convenient_list<qo_element_t>>>(QO_TK_RBRACE);
}

qo_element_t QoParser::get_ct_vector() {
  return _build_container<Vector<convenient_vector<qo_element_t>>>(QO_TK_RPAREN);
}

// The container is locked while it is filled: evaluating an element may
// start a collection. An element that fails fails the literal, its error
// left pending.
template <class W> qo_element_t QoParser::_build_container(int close) {
  W* container = new W;
  qo_element_t literal = qo_element_t().set_dynamic(container);
  QoGuardedPointer<qo_base_t> lock(container);
  for (;;) {
    if (!input_lex()) {
      report("list error!\n");
      return none();
    }
    if (token == close) return literal;
    qo_element_t v = get_elem();
    if (v.is_none()) return v;
    qo_element_t value = v;
    if (evaluator && !evaluator->evaluate(v, false, &value, false)) return none();
    container->push_back(value);
  }
}

qo_element_t QoParser::get_symbol() {
  std::string name = convert_name(lexer->YYText());
  uint16_t flags = lexer->symbol_flags();
  qo_element_t s;
  if (flags & QO_SYM_DOTTED) {
    s = expand_cref(name);
  } else if (name == "nil") {
    return s;  // no suffix: what follows are forms of their own
  } else {
    s = interned(name);
  }
  if (!(flags & (QO_SYM_INDEXER | QO_SYM_ARGS | QO_SYM_CALL))) return s;
  QoGuardedPointer<qo_base_t> lock(s.owned());
  qo_element_t args = get_list(flags & QO_SYM_INDEXER ? QO_TK_RBRACKET : QO_TK_RPAREN, -1, -1);
  if (args.is_none()) return args;
  if (flags & QO_SYM_INDEXER) return cons(symbol_value(SYM_INDEX), cons(s, args));
  if (flags & QO_SYM_ARGS && s.is_cons()) {
    s.get_cons()->_last()->part_cdr = args;
    return s;
  }
  return cons(s, args);
}

// a.b..c.#f: the pieces between the separators "." and ".." are member names,
// quoted into (cref base 'x ...) or, after "..", (static-cref base 'x ...); a
// piece "#f" applies f to the reference so far. The name has been converted;
// a name that starts with a separator refers to `this`.
qo_element_t QoParser::expand_cref(std::string const& name) {
  size_t pos = name.find('.');
  qo_element_t form = pos == 0 ? symbol_value(SYM_THIS) : interned(name.substr(0, pos));
  qo_cons_t* last = nullptr;  // the last cell of an open reference form
  bool open_static = false;
  bool quoted = false;  // the open form has a member name
  while (pos < name.size()) {
    size_t piece = name.find_first_not_of('.', pos);
    if (piece == std::string::npos) piece = name.size();
    bool is_static = piece - pos > 1;
    pos = std::min(name.find('.', piece), name.size());
    std::string text = name.substr(piece, pos - piece);
    bool function = !text.empty() && text[0] == '#';
    if (!last || (quoted && is_static != open_static && !function)) {
      last = new qo_cons_t(form);
      form = cons(symbol_value(is_static ? SYM_STATIC_CREF : SYM_CREF),
                  qo_element_t().set_dynamic(last));
      open_static = is_static;
      quoted = false;
    }
    if (function) {
      qo_element_t f = interned(convert_name(text));
      if (quoted)
        form = form2(f.symbol(), form);
      else
        form.get_cons()->part_car = f;
      last = nullptr;
    } else {
      qo_cons_t* cell = new qo_cons_t(form2(SYM_QUOTE, interned(text)));
      last->part_cdr.set_dynamic(cell);
      last = cell;
      quoted = true;
    }
  }
  return form;
}

qo_element_t QoParser::get_prefixed(char const* head) {
  input_lex();
  qo_element_t x = get_elem();
  return x.is_none() ? x : form2(head, x);
}

// `x: an atom, or quotes of one, stays constant; `,y is y.
qo_element_t QoParser::get_backquoted() {
  input_lex();
  qo_element_t x = get_elem();
  if (x.is_none()) return x;
  auto operand_of = [](qo_element_t const& v, char const* head) -> qo_cons_t* {
    qo_cons_t* c = v.get_cons();
    return c && c->part_car.is_symbol() && c->part_car.symbol() == head ? c->next_cons() : nullptr;
  };
  qo_element_t quoted = x;
  while (qo_cons_t* operand = operand_of(quoted, SYM_QUOTE)) quoted = operand->part_car;
  if (!quoted.is_cons()) return form2(SYM_QUOTE, x);
  if (qo_cons_t* operand = operand_of(x, SYM_SYS_UNQUOTE)) return operand->part_car;
  return form2(SYM_SYS_BACK_QUOTE, x);
}

// \x is level 0, \+ 1, \- -1, \3 3, \-3 -3; "|" is no sign: \| and \|3 are 0.
qo_element_t QoParser::get_marked() {
  char const* t = lexer->YYText() + 1;
  char sign = t[0] && t[1] ? t[0] : 0;
  char c = sign ? t[1] : t[0];
  int level = c == '+' ? 1 : c == '-' ? -1 : c >= '0' && c <= '9' ? c - '0' : 0;
  if (sign == '-') level = -level;
  if (sign == '|') level = 0;
  input_lex();
  qo_element_t x = get_elem();
  return x.is_none() ? x : form2(SYM_SYS_BACKSLASH_BEGIN + 9 + level, x);
}

qo_element_t QoParser::get_sharplist() {
  qo_element_t list = get_list(QO_TK_RBRACE, -1, -1);
  if (list.is_none() || list.nullp()) return list;
  qo_cons_t* head = list.get_cons();
  if (!head || !head->part_car.is_symbol()) return none();
  QoGuardedPointer<qo_cons_t> lock(head);
  qo_element_t result;
  auto it = builtin_decoders().find(head->part_car.symbol());
  if (it != builtin_decoders().end()) {
    result.none();
    if (!it->second(head->next_cons(), result)) return none();
    return result;
  }
  if (evaluator && evaluator->_decode_sharplist(list, result)) return result;
  return none();
}

// "#<x", "#>x" and "##x" take the public prefix, the private prefix and the
// module tag; a leading "*", "@", "%" or "%%" of x stays in front. Any other
// "#" is dropped.
std::string QoParser::convert_name(std::string const& text) const {
  if (text.size() < 2 || text[0] != '#') return text;
  std::string const* prefix = text[1] == '<'   ? &lexer->public_prefix()
                              : text[1] == '>' ? &lexer->private_prefix()
                              : text[1] == '#' ? &lexer->module_tag()
                                               : nullptr;
  if (!prefix) return text.substr(1);
  size_t special = 0;
  if (text.compare(2, 2, "%%") == 0)
    special = 2;
  else if (text.size() > 2 && std::strchr("*@%", text[2]))
    special = 1;
  return text.substr(2, special) + *prefix + text.substr(2 + special);
}
