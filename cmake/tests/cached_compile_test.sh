#!/bin/sh
# A precompiled header built in a new tree after a comment-only edit of a header it holds must be
# the one from the edited header: the stale one makes every reader fail with redefinitions.
set -eu
launcher=$1
compiler=${2:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_DIR="$work/cache" CCACHE_SLOPPINESS=pch_defines,time_macros
cd "$work"
printf '#include "held.h"\n' > pch.hxx
printf '#include "held.h"\nint main() { return Held{}.value; }\n' > reader.cpp

build_header() {
  rm -rf tree && mkdir tree && cp pch.hxx tree/
  sh "$launcher" ccache "$compiler" -MD -MF tree/pch.d -I. -x c++-header tree/pch.hxx -o tree/pch.hxx.gch
}

printf '#pragma once\n// the first words\nstruct Held { int value = 0; };\n' > held.h
build_header
printf '#pragma once\n// other words\nstruct Held { int value = 0; };\n' > held.h
build_header
"$compiler" -Winvalid-pch -I. -include tree/pch.hxx -c reader.cpp -o reader.o
echo "the precompiled header matches the edited header"
