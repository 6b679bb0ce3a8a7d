#!/bin/sh
# A precompiled header built in a new tree after a comment-only edit of a header it holds must be
# the one from the edited header: the stale one makes every reader fail with redefinitions. Also
# when the cache already maps the edited header to the stale result, as caches filled before the
# launcher did.
set -eu
launcher=$1
compiler=${2:-c++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CCACHE_SLOPPINESS=pch_defines,time_macros
cd "$work"
printf '#include "held.h"\n' > pch.hxx
printf '#include "held.h"\nint main() { return Held{}.value; }\n' > reader.cpp

# build_header FIRST-WORDS [LAUNCHER]: a new tree's precompiled header, built through LAUNCHER or
# straight through the cache.
build_header() {
  printf '#pragma once\n// %s\nstruct Held { int value = 0; };\n' "$1" > held.h
  rm -rf tree && mkdir tree && cp pch.hxx tree/
  set -- -MD -MF tree/pch.d -I. -x c++-header -include tree/pch.hxx -o tree/pch.hxx.gch -c /dev/null
  if [ "$through" = launcher ]; then sh "$launcher" ccache "$compiler" "$@"; else ccache "$compiler" "$@"; fi
}
reads_header() {
  "$compiler" -Winvalid-pch -I. -include tree/pch.hxx -c reader.cpp -o reader.o || {
    echo "FAILED: $1"
    exit 1
  }
}

export CCACHE_DIR="$work/fresh"
through=launcher build_header "the first words"
through=launcher build_header "other words"
reads_header "a fresh cache gave the stale precompiled header"

export CCACHE_DIR="$work/filled"
through=cache build_header "the first words"
through=cache build_header "other words"
through=launcher build_header "other words"
reads_header "a cache filled without the launcher gave the stale precompiled header"
echo "the precompiled headers match the edited header"
