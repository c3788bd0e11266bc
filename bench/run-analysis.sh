#!/usr/bin/env bash
# Tempo, key and sections of a 3-minute stereo file against bpm-tools (sox | bpm) and aubio tempo on
# the same file, side by side in one run.
# Usage: bench/run-analysis.sh BUILD_FOLDER
set -euo pipefail
build=${1:?build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/analysis/vesk_analysis_bench" "$work/files" 2>/dev/null
