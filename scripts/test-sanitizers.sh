#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/
# and runs them: the tests labelled "unit", the GoogleTest cases, which need no display. Any
# sanitizer report fails the run, also one from a child process such as the plug-in scanner.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build="$root/build-sanitize"
# The sloppiness lets ccache keep files compiled with the tests' precompiled headers.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# Light optimisation and no debug information, which would more than double the build time:
# UBSan reports carry their source line anyway, ASan reports name the functions.
flags="-O1 -DNDEBUG"
cmake -S "$root" -B "$build" "${generator[@]}" -DVESK_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" \
  -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=OFF -DVESK_FUZZ=OFF "-DVESK_WERROR=${VESK_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target vesk_unit_tests

# Reports go to files, one per process, so that none is lost in a child's output.
logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
# Leaks are not checked: the framework keeps singletons and the X11, font and GTK libraries keep
# caches until the process ends, which is not a fault of ours.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=0:detect_stack_use_after_return=0:log_path=$logs/asan"
# The vptr check is off in the framework's VST3 hosting only (its interfaces cross the plug-in
# boundary COM-style, with types the check cannot match); see ubsan.supp.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/scripts/ubsan.supp:log_path=$logs/ubsan"

status=0
(cd "$build" && env -u DISPLAY ctest -L '^unit$' --no-tests=error --parallel "$(nproc)" --output-on-failure --timeout 900) || status=1

reports=("$logs"/*)
if [ -e "${reports[0]}" ]; then
  for report in "${reports[@]}"; do
    echo "--- sanitizer report $(basename "$report")"
    cat "$report"
  done
  echo "FAIL: ${#reports[@]} sanitizer report(s)"
  status=1
fi
exit $status
