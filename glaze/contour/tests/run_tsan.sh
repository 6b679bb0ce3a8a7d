#!/usr/bin/env bash
# Builds the contour worker tests with ThreadSanitizer, outside the CMake build, and runs them.
# Usage: bash glaze/contour/tests/run_tsan.sh [output directory]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$(mktemp -d)}
mkdir -p "$out"
contour=$root/glaze/contour
g++ -std=c++23 -O1 -g -fsanitize=thread -I"$root" \
  "$contour"/{geometry,path_builder,contour,coverage_fill,mask,contour_gaussian,contour_cache,contour_frame_budget,contour_worker,contour_window}.cpp \
  "$root"/foundation/{result,thread_name}.cpp \
  "$contour"/tests/contour_worker_test.cpp \
  -o "$out/contour_worker_tsan" -lgtest -lgtest_main -lGLU -lfmt -pthread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$out/contour_worker_tsan" --gtest_repeat=20 --gtest_brief=1
