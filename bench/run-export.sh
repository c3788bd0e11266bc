#!/usr/bin/env bash
# The whole "file.export" of 16 stereo 180 s WAVs at 16 bits against ecasound mixing the same files,
# side by side in one run, and the time per render of a 472 s edit at each bit depth.
# Usage: bench/run-export.sh BUILD_FOLDER
set -euo pipefail
build=${1:?build folder}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A fresh home keeps the trace log and settings of the run out of the user's.
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/bench/vesk_bench_export_command" 5 2>/dev/null
