# libwinvesmor exports its embedding interface (namespace vesmor) and nothing else of the
# runtime: every other name it defines is hidden. Left out: the standard library's template
# instances and type descriptors, which the library may define and export whatever it names.
set -eu
nm -D --defined-only -C "$WINVESMOR" | cut -d' ' -f3- |
  grep -Ev '^std::|^(typeinfo|typeinfo name|vtable) for (std::|void \()' | sort -u
