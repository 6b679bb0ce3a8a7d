#!/bin/sh
# Runs one compilation through the compiler cache: cached_compile.sh CCACHE COMPILER ARGS...
#
# A precompiled header records a checksum of each header it holds, and a reader includes again
# any `#pragma once` header whose bytes no longer match: redefinitions everywhere. The cache's
# fallback lookup compares preprocessed text, which has no comments, so in a new tree a header
# edited only in its comments brought back the old precompiled header. Its depend mode keys a
# result on the bytes of every file the compiler read; the namespace leaves behind precompiled
# headers cached under the old keys.
ccache=$1
shift
case " $* " in
  *" -x c++-header "* | *" -x c-header "*)
    CCACHE_DEPEND=1
    CCACHE_NAMESPACE=halvo-header-bytes
    export CCACHE_DEPEND CCACHE_NAMESPACE
    ;;
esac
exec "$ccache" "$@"
