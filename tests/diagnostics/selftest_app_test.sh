#!/usr/bin/env bash
# Runs the real application's self test under a virtual display, waits for its last line, checks
# the verdicts in the trace log and then ends the application, which keeps running by design.
set -uo pipefail
app=${1:?usage: selftest_app_test.sh path/to/vesk}
work=$(mktemp -d /tmp/vesk-selftest-XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -- -"$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../support/app-home.sh"
vesk_app_home "$work"
trace="$(dirname "$app")/VESK-TRACE.txt"
rm -f "$(dirname "$app")/drop-test.wav"
# A trace left by an earlier run must not count.
rm -f "$trace"

fail() { echo "FAIL: $*" >&2; cat "$work/app.log" >&2; tr -d '\r' <"$trace" | tail -60 >&2; exit 1; }
lines() { tr -d '\r' <"$trace" 2>/dev/null; }

VESK_SELFTEST=1 setsid timeout 150 xvfb-run -a "$app" >"$work/app.log" 2>&1 &
pid=$!

for _ in $(seq 1 1200); do
  lines | grep -qx '=== SELF TEST COMPLETE ===' && break
  kill -0 "$pid" 2>/dev/null || fail "the application ended before the self test completed"
  sleep 0.1
done
lines | grep -qx '=== SELF TEST COMPLETE ===' || fail "no completion line"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the application did not keep running after the self test"

lines | grep -qx '=== SELF TEST ===' || fail "no start line"
lines | grep -qx 'history: 1 entries, canUndo=no' || fail "history line"
for check in 'UNDO: ' 'REDO: ' 'migration/current: ' 'migration/forward: ' 'migration/future-refused: ' \
  'migration/unversioned-refused: ' 'health NEGATIVE TEST: ' 'notes: ' 'export: rendered' 'record.arm: ' \
  'automation: ' 'pads: ' 'record: 1 MIDI' 'quantise: '; do
  lines | grep -F "$check" | grep -q 'PASS' || fail "no passing line for '$check'"
done
# The app goes on tracing after the test; the test's own lines end with the completion line.
[ "$(lines | grep -E '^(panels: |=== SELF TEST)' | tail -2 | head -1)" = \
  'panels: queued inspector, browser, history, health, assist, palette' ] || fail "panels line"
[ "$(lines | grep -cx '=== SELF TEST COMPLETE ===')" = 1 ] || fail "more than one completion line"

echo "self test checked"
