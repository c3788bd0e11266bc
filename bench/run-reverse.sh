#!/usr/bin/env bash
# A reversed 3-minute region of an Opus, Vorbis, MP3 and FLAC source: render time against the same
# region forwards, the reader's own cost read backwards, and reversed playback's frames played
# silent. Needs sox and lame (opusenc where installed).
# Usage: bench/run-reverse.sh BUILD_FOLDER
set -euo pipefail
build=${1:?build folder}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A fresh home keeps the trace log and settings of the run out of the user's.
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/bench/vesk_bench_reversed_render" 2>/dev/null
