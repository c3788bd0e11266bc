#!/usr/bin/env bash
# A plug-in scan of the default folders, and of those with a plug-in that hangs its scan: its time
# and the message thread's longest stop, in line and with the work on a worker.
# Usage: bench/run-scan.sh BUILD_FOLDER [folder holding a VST3 bundle that hangs, e.g. a test build's
#        tests/fixtures/hanging-vst3]
set -euo pipefail
build=${1:?build folder}
hanging=${2:-}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A fresh home keeps the plug-in cache, trace log and settings of the run out of the user's.
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/bench/vesk_bench_plugin_scan" 2>/dev/null
if [ -n "$hanging" ]; then
  echo "with a plug-in that hangs (each child ended after 3 s):"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" VESK_VST3_PATH="$hanging" \
    "$build/bench/vesk_bench_plugin_scan" 3000 2>/dev/null
fi
