#!/usr/bin/env bash
# Installs the peer tools, builds the benchmarks (and the application) into build-bench/ and runs
# every bench/run-*.sh with that folder as its argument.
# Each runner prints our figure, the peer's from the same run and the ratio.
# Usage: scripts/bench.sh [runner name, e.g. export]...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

peers=(ecasound bpm-tools aubio-tools sox opus-tools)
missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

build="$root/build-bench"
# The sloppiness lets ccache keep files compiled with the tests' precompiled headers.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_BUILD_BENCH=ON \
    -DVESK_BUILD_TESTS=OFF
else
  cmake -S "$root" -B "$build" -DVESK_BUILD_BENCH=ON -DVESK_BUILD_TESTS=OFF >/dev/null
fi
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
# Everything, so that a runner may also drive the application.
cmake --build "$build" --parallel "$jobs"

status=0
for runner in "$root"/bench/run-*.sh; do
  [ -e "$runner" ] || continue
  name=$(basename "$runner" .sh)
  name=${name#run-}
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then
    continue
  fi
  echo "== $name"
  if ! bash "$runner" "$build"; then
    echo "!! $name failed"
    status=1
  fi
  echo
done
exit $status
