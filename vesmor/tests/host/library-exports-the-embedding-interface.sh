# libwinvesmor exports its embedding interface (namespace vesmor) and nothing else of the
# runtime: every other name it defines is hidden. Left out: the standard library's template
# instances (a name in std::, perhaps after a return type) and type descriptors of function
# types, which the library may define and export whatever they name.
set -eu
nm -D --defined-only -C "$WINVESMOR" | cut -d' ' -f3- |
  grep -Ev '^std::|^[^(]* std::|^(typeinfo|typeinfo name) for void \(' | sort -u
