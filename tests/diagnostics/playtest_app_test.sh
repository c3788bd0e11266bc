#!/usr/bin/env bash
# Runs the real application's play test and its negative control under a virtual display and
# checks the verdicts in the trace log and that the application quits by itself.
set -uo pipefail
app=${1:?usage: playtest_app_test.sh path/to/vesk}
work=$(mktemp -d /tmp/vesk-playtest-XXXXXX)
trap 'rm -rf "$work"' EXIT

# No update check leaves the machine.
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work/home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
unset VESK_SCRIPT VESK_SELFTEST
trace="$(dirname "$app")/VESK-TRACE.txt"

fail() { echo "FAIL: $*" >&2; cat "$work/app.log" >&2; tr -d '\r' <"$trace" | tail -30 >&2; exit 1; }

run_playtest() {
  VESK_PLAYTEST="$1" timeout 60 xvfb-run -a "$app" >"$work/app.log" 2>&1
  echo $?
}

verdicts() { tr -d '\r' <"$trace" | grep -oE 'PLAYTEST.*' ; }

rc=$(run_playtest 1)
[ "$rc" = 0 ] || fail "the play test exited with $rc"
verdicts | grep -qE '^PLAYTEST started after [0-9]+ms, now holding for 5000ms$' || fail "no start line"
verdicts | grep -qE '^PLAYTEST SUSTAINED 5000ms \(start latency [0-9]+ms\)$' || fail "not sustained"

rc=$(run_playtest 2)
[ "$rc" = 0 ] || fail "the negative control exited with $rc"
verdicts | grep -qx 'PLAYTEST: negative control, deliberately not starting the transport' || fail "no control line"
verdicts | grep -qx 'PLAYTEST NOT-ROLLING: transport never started' || fail "control not reported"

echo "play test and negative control checked"
