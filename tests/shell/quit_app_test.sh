#!/usr/bin/env bash
# Quits of the real application under a virtual display, each bounded by a timeout:
# 1. twelve empty command scripts, four at a time, all exit;
# 2. SIGTERM during a recording keeps the take and writes the autosave, which the next start offers;
#    the window manager's hints keep the window's minimum size;
# 3. with the web view's child killed, the application does not spin and quits on SIGTERM.
set -uo pipefail
app=${1:?usage: quit_app_test.sh path/to/vesk}
work=$(mktemp -d /tmp/vesk-quit-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/app-home.sh"
vesk_app_home "$work"

cat >"$work/inner.sh" <<'INNER'
set -uo pipefail
app="$1"; work="$2"
trace="$(dirname "$app")/VESK-TRACE.txt"
fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null; tail -40 "$trace" >&2; exit 1; }

# Waits up to the given seconds for the process to end; false when it is still there.
wait_exit() {
  for _ in $(seq $(( $2 * 10 ))); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
# Waits up to the given seconds for a line in the trace.
wait_trace() {
  for _ in $(seq $(( $2 * 10 ))); do grep -q -- "$1" "$trace" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# Clock ticks of CPU the process has used (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# 1. empty scripts, four at a time
echo '{"steps": []}' >"$work/empty.json"
for round in 1 2 3; do
  pids=()
  for slot in 1 2 3 4; do
    VESK_SCRIPT="$work/empty.json" "$app" >"$work/empty-$round-$slot.log" 2>&1 &
    pids+=($!)
  done
  for p in "${pids[@]}"; do
    wait_exit "$p" 60 || { pid=$p; fail "an empty script run (round $round) did not exit within 60 s"; }
    wait "$p" || fail "an empty script run (round $round) exited with $?"
  done
done
echo "ok: 12 empty scripts exited"

# 2. SIGTERM while recording
cat >"$work/record.json" <<'JSON'
{"steps": [
  {"cmd": "record.arm", "args": {"trackId": "$track0", "input": 0}, "expect": {"key": "ok", "value": true}},
  {"cmd": "record.start", "expect": {"key": "ok", "value": true}},
  {"cmd": "__wait", "ms": 120000}
]}
JSON
autosave="$HOME/.config/VESK/autosave.vesk"
rm -f "$autosave"
VESK_SCRIPT="$work/record.json" "$app" >"$work/record.log" 2>&1 &
pid=$!
wait_trace '^record.start: isRecording=1' 30 || fail "the recording did not start"
window=$(timeout 10 xdotool search --sync --all --pid "$pid" --name 'VESK' | head -1)
[ -n "$window" ] || fail "no window of the application"
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 960 by 600' \
  || { xprop -id "$window" WM_NORMAL_HINTS >&2; fail "the window's hints lack its minimum size"; }
sleep 1
kill -TERM "$pid"
wait_exit "$pid" 30 || fail "no quit within 30 s of SIGTERM"
wait "$pid"; rc=$?
[ "$rc" = 0 ] || fail "SIGTERM quit exited with $rc"
grep -q '^quit: asked by a signal' "$trace" || fail "no signal line"
grep -q '^record.stop: captured .*exists=1' "$trace" || fail "the take was not collected"
grep -q '^autosaved' "$trace" || fail "no autosave line"
[ -s "$autosave" ] || fail "no autosave at $autosave"
unzip -p "$autosave" project.json >"$work/autosave.json" || fail "the autosave is no project"
take=$(jq -r '.sources[0].path' "$work/autosave.json")
jq -e '(.sources | length) == 1 and ([.tracks[].clips[]] | length) == 1' "$work/autosave.json" >/dev/null \
  || { cat "$work/autosave.json" >&2; fail "the autosave lacks the take"; }
[ -s "$take" ] || fail "the take file $take is missing"

# The next start offers the recovery.
echo '{"steps": [{"cmd": "__wait", "ms": 500}]}' >"$work/idle.json"
VESK_SCRIPT="$work/idle.json" "$app" >"$work/idle.log" 2>&1 &
pid=$!
wait_exit "$pid" 60 || fail "the run after the signal did not exit"
grep -q '^recovery: autosave found' "$trace" || fail "the next start did not find the autosave"
echo "ok: SIGTERM kept the take and the autosave"

# 3. the web view's child killed
rm -f "$autosave"
echo '{"steps": [{"cmd": "__wait", "ms": 120000}]}' >"$work/long.json"
VESK_SCRIPT="$work/long.json" "$app" >"$work/long.log" 2>&1 &
pid=$!
child=""
for _ in $(seq 300); do
  child=$(pgrep -P "$pid" -f -- '--juce-gtkwebkitfork-child' | head -1)
  [ -n "$child" ] && break
  sleep 0.1
done
[ -n "$child" ] || fail "no web view child of $pid"
sleep 2
kill -KILL "$child"
sleep 1
before=$(cpu_ticks "$pid")
sleep 1
after=$(cpu_ticks "$pid")
spent=$(( after - before ))
echo "CPU over one second after the child died: $spent ticks of $(getconf CLK_TCK)"
[ "$spent" -lt $(( $(getconf CLK_TCK) / 4 )) ] || fail "the application spins: $spent ticks in one second"
kill -TERM "$pid"
wait_exit "$pid" 30 || fail "no quit within 30 s of SIGTERM after the child died"
wait "$pid"; rc=$?
[ "$rc" = 0 ] || fail "the quit after the child died exited with $rc"
echo "ok: no spin after the child died, quit on SIGTERM"
INNER

timeout 400 xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash "$work/inner.sh" "$app" "$work"
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: quit runs (exit $rc)" >&2; exit 1; }
echo "quit runs checked"
