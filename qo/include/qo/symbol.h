// Interned names. Each distinct text has exactly one char const* that never
// moves for the life of the process, so names compare and hash by address.
// Symbols and keywords share one table; a keyword is a name that begins with
// ":". The table is made by the first interning call and never destroyed, so
// the static initialisers of any file may intern, whatever their order.
#ifndef QO_SYMBOL_H
#define QO_SYMBOL_H

#include <cstring>

typedef char const* qo_symbol_t;

// Key of the table: a text and its hash. Keys order by hash, then by text, so
// distinct texts with equal hashes stay distinct names.
struct _lightstr_t {
  char const* str;
  unsigned hash;

  explicit _lightstr_t(char const* text) : str(text), hash(0) {
    for (char const* p = text; *p; ++p)
      hash = hash * 137u + static_cast<unsigned>(static_cast<signed char>(*p));
  }
  bool operator<(_lightstr_t const& other) const {
    if (hash != other.hash)
      return hash < other.hash;
    return std::strcmp(str, other.str) < 0;
  }
};

// Makes the table on the first call; every entry point calls it.
void init_if_needed();

// The interned pointer of name, creating the entry on first use. name may be
// a temporary: the table keeps its own copy.
qo_symbol_t qo_symbol_get(char const* name);

// The same table; the caller passes the leading ":".
qo_symbol_t qo_keyword_get(char const* name);

// Flags an interned name as fixed and answers true; answers false and
// interns nothing when name is not interned.
bool qo_symbol_fixate(char const* name);

// Load-time interning: a static object of this type stores the interned name
// in *out before main, and before any evaluator exists.
struct __symregister__ {
  __symregister__(char const* name, char const** out) { *out = qo_symbol_get(name); }
};

// Defines the global var and the registration object __sr_var that fills it:
//   QO_SYMREGISTER(SYM_qo_cons_t_TypeName_, "cons");
#define QO_SYMREGISTER(var, text) \
  char const* var;                \
  static __symregister__ __sr_##var(text, &var)

// The predefined names of the language, in load order: S for a symbol global
// SYM_<name>, K for a keyword global KEY_<name>. 89 symbols, 26 keywords.
// SYS_BACKSLASH_BEGIN + 9 + k (k from -9 to 9) are the reader's nesting-level
// markers: distinct addresses inside one text, never looked up by text.
#define QO_PREDEFINED_NAMES(S, K)                                     \
  /* element and container types */                                  \
  S(INT8, "int8")                                                     \
  S(INT16, "int16")                                                   \
  S(INT32, "int32")                                                   \
  S(INT64, "int64")                                                   \
  S(UINT8, "uint8")                                                   \
  S(UINT16, "uint16")                                                 \
  S(UINT32, "uint32")                                                 \
  S(UINT64, "uint64")                                                 \
  S(FLOAT, "float")                                                   \
  S(SYMBOL, "symbol")                                                 \
  S(GENERAL, "general")                                               \
  S(DYNAMIC, "dynamic")                                               \
  S(CT_VECTOR, "ct::vector")                                          \
  S(CT_LIST, "ct::list")                                              \
  S(CT_DEQUE, "ct::deque")                                            \
  S(CT_MAP, "ct::map")                                                \
  S(CT_MULTIMAP, "ct::multimap")                                      \
  S(CT_SET, "ct::set")                                                \
  S(CT_MULTISET, "ct::multiset")                                      \
  K(ITERATOR, ":iterator")                                            \
  K(REVERSE_ITERATOR, ":reverse-iterator")                            \
  /* quoting and reader forms */                                      \
  S(QUOTE, "quote")                                                   \
  S(SYS_BACK_QUOTE, "quasiquote")                                     \
  S(SYS_UNQUOTE, "unquote")                                           \
  S(SYS_SPLICE, "unquote-splicing")                                   \
  S(SYS_BACKSLASH_BEGIN, "98765432-0+23456789;backslash;")            \
  S(FUNCTION, "function")                                             \
  S(UNIQUE, "unique")                                                 \
  S(IEXPR, "iexpr")                                                   \
  S(SHARP_LIST, "__#list__")                                          \
  S(INDEX, "@")                                                       \
  S(QUESTION, "?")                                                    \
  S(VARIABLE, "variable")                                             \
  S(VREF, "vref")                                                     \
  /* special forms and their parts */                                 \
  S(LAMBDA, "lambda")                                                 \
  S(METHOD_LAMBDA, "method-lambda")                                   \
  S(DEFVAR, "defvar")                                                 \
  S(DEFCONST, "defconst")                                             \
  S(REGISTER_MACRO, "register-macro")                                 \
  S(DEFINE_SYMBOL_MACRO, "define-symbol-macro")                       \
  S(TAGBODY, "tagbody")                                               \
  S(GO, "go")                                                         \
  S(BLOCK, "block")                                                   \
  S(RETURN_FROM, "return-from")                                       \
  S(LET, "let")                                                       \
  S(LET2, "let*")                                                     \
  S(EXPORT_LET, "export-let")                                         \
  S(EXPORT_LET2, "export-let*")                                       \
  S(IMPORT_LET, "import-let")                                         \
  S(BLIND_LET, "blind-let")                                           \
  S(BLIND_LET2, "blind-let*")                                         \
  S(DYNAMIC_LET, "dynamic-let")                                       \
  S(COND, "cond")                                                     \
  S(VALUES_BIND, "values::bind")                                      \
  S(LIST_BIND, "list-bind")                                           \
  S(TRY, "try")                                                       \
  S(SCOPE, "scope")                                                   \
  S(SCOPE2, "scope'")                                                 \
  S(DELAY, "delay")                                                   \
  S(FORCE, "force")                                                   \
  S(EXIT, "exit")                                                     \
  S(FUNCALL, "funcall")                                               \
  S(MACROCALL, "macrocall")                                           \
  S(EQ, "eq?")                                                        \
  S(EQUAL, "equal?")                                                  \
  S(GOTP, "got?")                                                     \
  S(SPECIAL, "special")                                               \
  S(NATIVE, "native")                                                 \
  S(LISP, "lisp")                                                     \
  /* classes */                                                       \
  S(DEFINE_CLASS, "define-class")                                     \
  S(DEFINE_MEMBER, "define-member")                                   \
  S(CREF, "cref")                                                     \
  S(STATIC_CREF, "static-cref")                                       \
  S(THIS, "this")                                                     \
  S(CONSTRUCT, "construct")                                           \
  S(DESTRUCT, "destruct")                                             \
  S(CLASS_INIT, "__init__")                                           \
  S(CLASS_FINAL, "__final__")                                         \
  S(CLASS_INDEX, "__index__")                                         \
  S(CLASS_FORMAT, "__format__")                                       \
  S(CLASS_WRITE, "__write__")                                         \
  S(CLASS_HASH, "__hash__")                                           \
  S(CLASS_EQUAL, "__equal__")                                         \
  K(CLASS_KEY_PUBLIC, ":public")                                      \
  K(CLASS_KEY_PROTECTED, ":protected")                                \
  K(CLASS_KEY_PRIVATE, ":private")                                    \
  K(CLASS_KEY_STATIC, ":static")                                      \
  K(CLASS_KEY_CONST, ":const")                                        \
  K(CLASS_KEY_STATIC_CONST, ":static-const")                          \
  K(CLASS_KEY_VARIABLE, ":variable")                                  \
  K(CLASS_KEY_METHOD, ":method")                                      \
  K(CLASS_KEY_VIRTUQO_METHOD, ":virtual-method")                      \
  K(CLASS_KEY_VIRTUQO_VARIABLE, ":virtual-variable")                  \
  K(CLASS_KEY_VIRTUQO_STATIC, ":virtual-static")                      \
  K(CLASS_KEY_VIRTUQO_CONST, ":virtual-const")                        \
  K(CLASS_KEY_VIRTUQO_STATIC_CONST, ":virtual-static-const")          \
  /* lambda lists */                                                  \
  S(LAMBDA_KEY_REST, "&rest")                                         \
  S(LAMBDA_KEY_OPTIONAL, "&optional")                                 \
  S(LAMBDA_KEY_AUX, "&aux")                                           \
  S(LAMBDA_KEY_KEY, "&key")                                           \
  K(KEY, ":key")                                                      \
  K(FLAG, ":flag")                                                    \
  K(PAIR, ":pair")                                                    \
  K(REST, ":rest")                                                    \
  K(LAMBDA_NAME, ":name")                                             \
  K(LAMBDA_LAZY, ":lazy")                                             \
  K(LAMBDA_STATIC, ":static")                                         \
  K(LAMBDA_DYNAMIC, ":dynamnic") /* sic */                          \
  /* accessor mode */                                                 \
  K(ACCESS_TO_BIND, ":access-to-bind")                                \
  K(ACCESS_TO_APPLY, ":access-to-apply")                              \
  K(ACCESS_TO_ADDRESS, ":access-to-address")                          \
  /* errors and exceptions */                                         \
  S(ERROR_TAG, "error")                                               \
  S(EXCTAG, "__exctag__")                                             \
  S(EXCVAL, "__excval__")                                             \
  S(INTERRUPTING, "__interrupting__")

#define QO_DECLARE_SYM(name, text) extern char const* SYM_##name;
#define QO_DECLARE_KEY(name, text) extern char const* KEY_##name;
QO_PREDEFINED_NAMES(QO_DECLARE_SYM, QO_DECLARE_KEY)
#undef QO_DECLARE_SYM
#undef QO_DECLARE_KEY

#endif
