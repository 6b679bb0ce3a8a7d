#!/bin/sh
# Runs one compilation through the compiler cache: cached_compile.sh CCACHE COMPILER ARGS...
#
# A precompiled header records a checksum of each header it holds, and a reader includes again
# any `#pragma once` header whose bytes no longer match: redefinitions everywhere. The cache's
# fallback lookup compares preprocessed text, which has no comments, so in a new tree a header
# edited only in its comments brought back the old precompiled header. Its depend mode keys a
# result on the bytes of every file the compiler read.
#
# Caches made before depend mode may still map our own headers' bytes to such a stale result, so
# a precompiled header holding any of our headers is kept under a namespace of its own. Ones of
# system headers only keep their cached results: their readers, most of the build, stay cached.
ccache=$1
shift
header=
included=
for arg in "$@"; do
  [ "$included" = next ] && included=$arg
  [ "$arg" = -include ] && included=next
  case $arg in c++-header | c-header) header=yes ;; esac
done
if [ -n "$header" ]; then
  CCACHE_DEPEND=1
  export CCACHE_DEPEND
  if [ -n "$included" ] && [ "$included" != next ] && grep -q '^#include "' "$included" 2>/dev/null; then
    CCACHE_NAMESPACE=halvo-header-bytes
    export CCACHE_NAMESPACE
  fi
fi
exec "$ccache" "$@"
