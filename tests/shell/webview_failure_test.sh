#!/usr/bin/env bash
# A web view whose process cannot start: with a child that hangs, the main window shows within 2 s
# of the time a normal start takes on this machine, and the application answers (a script step
# saves a file) while the child still hangs; with a child that hangs or exits, the failure is told
# in a box and in the trace, after a second try.
set -uo pipefail
app=${1:?usage: webview_failure_test.sh path/to/vesk}
work=$(mktemp -d /tmp/vesk-webview-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/app-home.sh"
vesk_app_home "$work"

cat >"$work/inner.sh" <<'INNER'
set -uo pipefail
app="$1"; work="$2"
trace="$(dirname "$app")/VESK-TRACE.txt"
fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null; tail -20 "$trace" >&2; exit 1; }
wait_exit() {
  for _ in $(seq $(( $2 * 10 ))); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
main_window() {
  for w in $(xdotool search --all --pid "$pid" --name '^VESK$' 2>/dev/null); do
    xprop -id "$w" WM_NORMAL_HINTS 2>/dev/null | grep -q 'minimum size: 960 by 600' && { echo "$w"; return 0; }
  done
  return 1
}
# A normal start first: the hanging child may add nothing to it.
started=$(date +%s%N)
"$app" >"$work/app-normal.log" 2>&1 &
pid=$!
window=""
for _ in $(seq 600); do
  window=$(main_window) && break
  sleep 0.05
done
[ -n "$window" ] || fail "no main window within 30 s of a normal start"
normal_ms=$(( ($(date +%s%N) - started) / 1000000 ))
kill -TERM "$pid"
wait_exit "$pid" 30 || fail "no quit within 30 s of SIGTERM (normal start)"
child_hangs() { pgrep -P "$pid" -f -- '--juce-gtkwebkitfork-child' >/dev/null; }
# The script's first step runs 2.5 s after the start, its save proves the message thread runs; its
# wait keeps the application open for the box.
saved="$work/answered.vesk"
cat >"$work/script.json" <<SCRIPT
{"steps": [{"cmd": "file.save", "args": {"path": "$saved"}}, {"cmd": "__wait", "ms": 60000}]}
SCRIPT
for how in hang exit; do
  if [ "$how" = hang ]; then
    started=$(date +%s%N)
    VESK_SIMULATE_WEBVIEW_CHILD=$how VESK_SCRIPT="$work/script.json" "$app" >"$work/app-$how.log" 2>&1 &
    pid=$!
    window=""
    for _ in $(seq 600); do
      window=$(main_window) && break
      sleep 0.05
    done
    [ -n "$window" ] || fail "no main window within 30 s"
    shown_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    child_hangs || fail "the main window came only after the hanging child was ended"
    [ "$shown_ms" -le $(( normal_ms + 2000 )) ] \
      || fail "the main window took $shown_ms ms (a normal start $normal_ms ms)"
    for _ in $(seq 100); do
      [ -s "$saved" ] && break
      child_hangs || break
      sleep 0.1
    done
    [ -s "$saved" ] || fail "no answer to a script step while the child hangs"
    child_hangs || fail "the script step was answered only after the hanging child was ended"
    echo "ok: the main window showed after $shown_ms ms (a normal start $normal_ms ms) and answered while the child hung"
  else
    VESK_SIMULATE_WEBVIEW_CHILD=$how "$app" >"$work/app-$how.log" 2>&1 &
    pid=$!
  fi
  box=$(timeout 60 xdotool search --sync --onlyvisible --name 'VESK cannot show its page' | head -1)
  [ -n "$box" ] || fail "no box telling that the web view did not start ($how)"
  grep -q '^\*\*\* FATAL: web view UNAVAILABLE: ' "$trace" || fail "no FATAL line ($how)"
  [ "$(grep -c '^bridge: the web view did not start' "$trace")" = 1 ] || fail "not tried a second time ($how)"
  echo "ok: a child that would $how is told of: $(grep '^\*\*\* FATAL' "$trace")"
  kill -TERM "$pid"
  wait_exit "$pid" 30 || fail "no quit within 30 s of SIGTERM ($how)"
done
INNER

timeout 300 xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash "$work/inner.sh" "$app" "$work"
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: web view failures (exit $rc)" >&2; exit 1; }
echo "web view failures checked"
