#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and fuzzes project loading, or page frames.
# Usage: fuzz/run-fuzz.sh [SECONDS] [project|page-frame]   (default 300 s, project). Exits non-zero
# when the fuzzer finds a fault; the input that caused it is left in build-fuzz/fuzz-artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
target=${2:-project}
build="$root/build-fuzz"
bash "$root/scripts/install-deps.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF
fi
cmake --build "$build" --target vesk_fuzz_load_project vesk_fuzz_seeds vesk_fuzz_page_frame --parallel "$(nproc)"

if [ "$target" = page-frame ]; then
  seeds="$build/fuzz-seeds-page"
  corpus="$build/fuzz-corpus-page"
  artifacts="$build/fuzz-artifacts"
  mkdir -p "$seeds" "$corpus" "$artifacts"
  printf '%s' '{"call":1,"fn":"veskCommand","args":["track.add",{"name":"B\ud800"}]}' > "$seeds/lone"
  printf '%s' '{"call":2,"fn":"veskCommand","args":["track.add",{"name":"\ud83d\ude00 café"}]}' > "$seeds/pair"
  printf '%s' '{"call":3,"fn":"veskGetDocument","args":[]} trailing' > "$seeds/trailing"
  printf '%s' '{"call":4,"fn":"veskCommand","args":[1,-2.5e-3,true,null,{"a":[[[]]]}]}' > "$seeds/values"
  exec "$build/fuzz/vesk_fuzz_page_frame" -max_total_time="$seconds" -dict="$root/fuzz/page.dict" \
    -max_len=8192 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" "$seeds"
fi

seeds="$build/fuzz-seeds"
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
"$build/fuzz/vesk_fuzz_seeds" "$seeds"

"$build/fuzz/vesk_fuzz_load_project" -max_total_time="$seconds" -dict="$root/fuzz/project.dict" \
  -max_len=65536 -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" "$seeds"
