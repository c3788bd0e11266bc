#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz/ and fuzzes each for SECONDS.
# Usage: fuzz/run-fuzz.sh [SECONDS] [TARGET...]   (default 300 seconds; targets: project, audio,
# page-frame; default all). Exits non-zero when a fuzzer finds a fault; the input that caused it is left in
# build-fuzz/fuzz-artifacts/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(project audio page-frame)
build="$root/build-fuzz"
bash "$root/scripts/install-deps.sh"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF
fi

# Known faults inside the framework, which the project cannot change, are not reported.
export ASAN_OPTIONS="suppressions=$root/fuzz/asan.supp${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# fuzz TARGET-NAME FUZZER SEED-MAKER DICTIONARY MAX-LEN
fuzz() {
  local name=$1 fuzzer=$2 seedMaker=$3 dict=$4 maxLen=$5
  cmake --build "$build" --target "$fuzzer" "$seedMaker" --parallel "$(nproc)"
  local seeds="$build/fuzz-seeds/$name" corpus="$build/fuzz-corpus/$name" artifacts="$build/fuzz-artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  "$build/fuzz/$seedMaker" "$seeds"
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -dict="$dict" -max_len="$maxLen" -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds"
}

# The page-frame fuzzer starts from a few frames written here.
page_seeds() {
  local dir=$1
  mkdir -p "$dir"
  printf '%s' '{"call":1,"fn":"veskCommand","args":["track.add",{"name":"B\ud800"}]}' > "$dir/lone"
  printf '%s' '{"call":2,"fn":"veskCommand","args":["track.add",{"name":"\ud83d\ude00 café"}]}' > "$dir/pair"
  printf '%s' '{"call":3,"fn":"veskGetDocument","args":[]} trailing' > "$dir/trailing"
  printf '%s' '{"call":4,"fn":"veskCommand","args":[1,-2.5e-3,true,null,{"a":[[[]]]}]}' > "$dir/values"
}

for target in "${targets[@]}"; do
  case $target in
    project) fuzz project vesk_fuzz_load_project vesk_fuzz_seeds "$root/fuzz/project.dict" 65536 ;;
    audio) fuzz audio vesk_fuzz_open_audio vesk_fuzz_audio_seeds "$root/fuzz/audio.dict" 16384 ;;
    page-frame)
      cmake --build "$build" --target vesk_fuzz_page_frame --parallel "$(nproc)"
      page_seeds "$build/fuzz-seeds/page-frame"
      mkdir -p "$build/fuzz-corpus/page-frame" "$build/fuzz-artifacts/page-frame"
      "$build/fuzz/vesk_fuzz_page_frame" -max_total_time="$seconds" -dict="$root/fuzz/page.dict" -max_len=8192 \
        -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/page-frame/" \
        "$build/fuzz-corpus/page-frame" "$build/fuzz-seeds/page-frame" ;;
    *) echo "unknown fuzz target: $target (project, audio, page-frame)" >&2; exit 2 ;;
  esac
done
