#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (extra CMake options pass through).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

# The sloppiness lets ccache keep files compiled with the tests' precompiled headers.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# VESK_WERROR=ON in the environment (CI, developers) makes warnings in the project's code errors.
options=("$@")
[ -n "${VESK_WERROR:-}" ] && options+=("-DVESK_WERROR=$VESK_WERROR")
if [ ! -f "$root/build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$root/build" "${generator[@]}" "${options[@]}"
elif [ ${#options[@]} -gt 0 ]; then
  cmake -S "$root" -B "$root/build" "${options[@]}"
fi
cmake --build "$root/build" --parallel "${VESK_JOBS:-$(nproc)}"
