#!/usr/bin/env bash
# A web view whose process cannot start: with a child that hangs, the main window shows within 2 s
# (or, on a loaded machine, within a second of a normal start's time) and answers while the child
# still hangs (its File menu opens, a script step saves a file); with a child that hangs or exits,
# the failure is told in a box and in the trace, after a second try.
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
# The main window once it is mapped.
main_window() {
  for w in $(xdotool search --all --pid "$pid" --name '^VESK$' 2>/dev/null); do
    xprop -id "$w" WM_NORMAL_HINTS 2>/dev/null | grep -q 'minimum size: 960 by 600' \
      && xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$w"; return 0; }
  done
  return 1
}
# Milliseconds from the start until the main window is mapped; empty after 30 s.
wait_window() {
  local started=$1
  for _ in $(seq 600); do
    window=$(main_window) && { echo "$window $(( ($(date +%s%N) - started) / 1000000 ))"; return 0; }
    sleep 0.05
  done
  return 1
}
visible_windows() { xdotool search --all --onlyvisible --pid "$pid" '' 2>/dev/null | sort; }
child_hangs() { pgrep -P "$pid" -f -- '--juce-gtkwebkitfork-child' >/dev/null; }

# A normal start first, for the time this machine takes now.
started=$(date +%s%N)
"$app" >"$work/app-normal.log" 2>&1 &
pid=$!
read -r _ normal_ms < <(wait_window "$started") || fail "no main window within 30 s of a normal start"
kill -TERM "$pid"
wait_exit "$pid" 30 || fail "no quit within 30 s of SIGTERM (normal start)"
limit_ms=$(( normal_ms + 1000 > 2000 ? normal_ms + 1000 : 2000 ))

# The script's first step runs 2.5 s after the start; its wait keeps the application open for the box.
saved="$work/answered.vesk"
cat >"$work/script.json" <<SCRIPT
{"steps": [{"cmd": "file.save", "args": {"path": "$saved"}}, {"cmd": "__wait", "ms": 60000}]}
SCRIPT
for how in hang exit; do
  if [ "$how" = hang ]; then
    started=$(date +%s%N)
    VESK_SIMULATE_WEBVIEW_CHILD=$how VESK_SCRIPT="$work/script.json" "$app" >"$work/app-$how.log" 2>&1 &
    pid=$!
    read -r window shown_ms < <(wait_window "$started") || fail "no main window within 30 s"
    child_hangs || fail "the main window came only after the hanging child was ended"
    [ "$shown_ms" -le "$limit_ms" ] || fail "the main window took $shown_ms ms (a normal start $normal_ms ms)"
    # The File menu opens (a window of its own) and closes while the child hangs.
    before=$(visible_windows)
    xdotool mousemove --window "$window" 20 10 click 1
    opened=""
    for _ in $(seq 50); do
      opened=$(comm -13 <(echo "$before") <(visible_windows)) && [ -n "$opened" ] && break
      sleep 0.1
    done
    [ -n "$opened" ] || fail "the File menu did not open while the child hangs"
    xdotool key Escape
    child_hangs || fail "the menu answered only after the hanging child was ended"
    for _ in $(seq 100); do
      [ -s "$saved" ] && break
      child_hangs || break
      sleep 0.1
    done
    [ -s "$saved" ] || fail "no answer to a script step while the child hangs"
    child_hangs || fail "the script step was answered only after the hanging child was ended"
    echo "ok: the main window showed after $shown_ms ms (a normal start $normal_ms ms); its menu and a script step answered while the child hung"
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
