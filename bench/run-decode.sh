#!/usr/bin/env bash
# The message thread's longest stall while a 10-minute source is imported, analysed, cut into
# sections and opened, before (synchronous dispatch) and now, for WAV, FLAC, MP3 and Opus. Needs
# sox, lame and opusenc.
# Usage: bench/run-decode.sh BUILD_FOLDER
set -euo pipefail
build=${1:?build folder}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
files="$home/files"
mkdir -p "$files"
# Pink noise pulsing twice a second, so that the analysis finds a beat.
sox -n -r 48000 -c 2 -b 16 "$files/ten.wav" synth 600 pinknoise tremolo 2 90 vol 0.5
sox "$files/ten.wav" "$files/ten.flac"
lame --quiet -b 192 "$files/ten.wav" "$files/ten.mp3"
opusenc --quiet --bitrate 128 "$files/ten.wav" "$files/ten.opus"
# A fresh home keeps the trace log and settings of the run out of the user's.
HOME="$home" XDG_CONFIG_HOME="$home/.config" "$build/bench/vesk_bench_decode_stall" \
  "$files/ten.wav" "$files/ten.flac" "$files/ten.mp3" "$files/ten.opus" 2>/dev/null
