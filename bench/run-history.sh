#!/usr/bin/env bash
# One edit on a 3000-track session (command, history point, rebuild, push) and the memory 400 edits
# add to a session holding a 10 MB plug-in state.
# Usage: bench/run-history.sh BUILD_FOLDER
set -euo pipefail
build=${1:?build folder}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A fresh home keeps the trace log and settings of the run out of the user's.
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/bench/vesk_bench_history" 30 2>/dev/null
# Edits, undo and redo on 160,000 and 1,000,000 notes, 3000 tracks and 250,000 regions, and the
# message thread's longest stop for an autosave and a save of those sessions.
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/bench/vesk_bench_history" 8 sizes 2>/dev/null
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/bench/vesk_bench_history" 1 saves 2>/dev/null
