# Shared by scripts/build and scripts/tsan (sourced, not run).

# How many objects the compiler cache holds (0 without ccache or a cache).
halvo_cached_files() {
  local cached
  cached=$(ccache --print-stats 2>/dev/null | awk '$1 == "files_in_cache" { print $2 }' || true)
  echo "${cached:-0}"
}

# A cache holding this many objects holds a per-file build already: a unity object names its
# tree's folder, so only per-file objects are found again from another tree or clone.
halvo_warm_cache_files=2000

# The unity choice for a build tree, as a CMake option, or nothing to keep the tree's own.
# HALVO_UNITY_BUILD=1 (or ON) asks for a unity build and 0 (or OFF) for a per-file build. Unset,
# a new tree is a unity build (a cold build in about half the time, as CI's on an empty cache)
# unless `cache-aware` is given and the compiler cache already holds a per-file build, which is
# then the quicker; a tree already configured keeps what it has, so a developer's per-file tree
# stays quick to rebuild.
halvo_unity_option() {  # build-dir [cache-aware]
  local choice=${HALVO_UNITY_BUILD:-}
  case ${choice,,} in
    "")
      [ -e "$1/CMakeCache.txt" ] && return 0
      if [ "${2:-}" = cache-aware ] && [ "$(halvo_cached_files)" -ge "$halvo_warm_cache_files" ]; then
        echo "-DCMAKE_UNITY_BUILD=OFF"
      else
        echo "-DCMAKE_UNITY_BUILD=ON"
      fi
      ;;
    0 | off | no | false) echo "-DCMAKE_UNITY_BUILD=OFF" ;;
    *) echo "-DCMAKE_UNITY_BUILD=ON" ;;
  esac
}

# Whether a build tree says it builds as one unity build.
halvo_tree_is_unity() {  # build-dir
  grep -qi '^CMAKE_UNITY_BUILD:[A-Z]*=\(ON\|1\|TRUE\|YES\)$' "$1/CMakeCache.txt" 2>/dev/null
}

# How many jobs a build runs at once: HALVO_BUILD_JOBS, else one per core.
# One compiler a core, but no more than the free memory holds: the largest translation units
# (the workspace's join files) take 2 to 2.5 GB each, and a machine that runs out of memory kills
# compilers rather than slowing them.
halvo_build_jobs() {
  if [ -n "${HALVO_BUILD_JOBS:-}" ]; then
    echo "$HALVO_BUILD_JOBS"
    return
  fi
  local cores available_kib by_memory
  cores=$(nproc 2>/dev/null || echo 2)
  available_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null)
  by_memory=$(( ${available_kib:-0} * 2 / (5 * 1024 * 1024) ))
  [ "$by_memory" -ge 1 ] || by_memory=1
  [ -n "$available_kib" ] || by_memory=$cores
  echo $(( cores < by_memory ? cores : by_memory ))
}

# "5 min 12 s" for a number of seconds.
halvo_duration() {  # seconds
  if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi
}

# Runs a CMake build and reports how far it is on a line of its own at every 5% of its steps
# (and at least once a minute), instead of ninja's one status line or a line per step. What
# the compilers say, and every failure, still comes through as it is.
halvo_build_with_progress() {  # label cmake-build-arguments...
  local label=$1
  shift
  local started
  started=$(date +%s)
  # A marker no compiler message starts with, so status lines are told apart for certain.
  NINJA_STATUS='@halvo-step %f %t @ ' cmake --build "$@" | awk -v label="$label" -v started="$started" '
    BEGIN { last = started; most = -1 }
    function now(   t) { "date +%s" | getline t; close("date +%s"); return t }
    /^@halvo-step [0-9]+ [0-9]+ @ / {
      done = $2; total = $3
      # Only forward: a line never reports fewer steps than one before it.
      if (done <= most) next
      most = done
      percent = int(done * 100 / total)
      t = (done % 25 == 0 || percent >= next_percent) ? now() : 0
      if (percent >= next_percent || (t && t - last >= 60)) {
        elapsed = t - started
        printf "%s: %d of %d steps (%d%%), %d min %d s so far\n", label, done, total, percent,
               int(elapsed / 60), elapsed % 60
        fflush()
        next_percent = percent - percent % 5 + 5
        last = t
      }
      next
    }
    { print; fflush() }'
}

# The compile work a build tree's last build of each object took, summed over the objects, from
# ninja's log: "10553 s over 2324 compile steps, the longest 130 s (path/to/file.cpp.o)". Steps a
# compiler cache answered count as the little they took.
halvo_compile_work() {  # build-dir
  [ -e "$1/.ninja_log" ] || { echo "no ninja log in $1"; return 0; }
  awk -F'\t' '
    NR > 1 && $4 ~ /\.o$/ { took[$4] = $2 - $1 }
    END {
      for (o in took) { sum += took[o]; steps++; if (took[o] > most) { most = took[o]; longest = o } }
      printf "%d s over %d compile steps, the longest %d s (%s)\n", sum / 1000, steps, most / 1000, longest
    }' "$1/.ninja_log"
}
