#!/usr/bin/env bash
# A web view whose process cannot start: with a child that hangs, the main window shows while the
# child still hangs (it is not held by it); with a child that hangs or exits, the failure is told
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
for how in hang exit; do
  VESK_SIMULATE_WEBVIEW_CHILD=$how "$app" >"$work/app-$how.log" 2>&1 &
  pid=$!
  if [ "$how" = hang ]; then
    window=""
    for _ in $(seq 600); do
      window=$(main_window) && break
      sleep 0.1
    done
    [ -n "$window" ] || fail "no main window within 60 s"
    pgrep -P "$pid" -f -- '--juce-gtkwebkitfork-child' >/dev/null \
      || fail "the main window came only after the hanging child was ended"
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
