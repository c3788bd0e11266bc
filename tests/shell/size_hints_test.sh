#!/usr/bin/env bash
# The main window's minimum and maximum size, read from the X server, hold whatever resizes or
# moves it from outside (as a window manager does, here xdotool), as well as its own resizes.
set -uo pipefail
app=${1:?usage: size_hints_test.sh path/to/vesk}
work=$(mktemp -d /tmp/vesk-hints-XXXXXX)
trap 'rm -rf "$work" 2>/dev/null' EXIT
source "$(dirname "$0")/../support/app-home.sh"
vesk_app_home "$work"

cat >"$work/inner.sh" <<'INNER'
set -uo pipefail
app="$1"; work="$2"
fail() { echo "FAIL: $*" >&2; [ -n "${pid:-}" ] && kill -KILL "$pid" 2>/dev/null; exit 1; }
# The limits are in the hints, or back in them within three seconds, time for a loaded machine
# (the framework rewrites the hints on its own after such a change; before, they stayed lost for good).
hints_hold() {
  local text
  for _ in $(seq 30); do
    text=$(xprop -id "$window" WM_NORMAL_HINTS)
    grep -q 'program specified minimum size: 960 by 600' <<<"$text" && grep -q 'program specified maximum size: ' <<<"$text" \
      && return 0
    sleep 0.1
  done
  echo "$text" >&2
  return 1
}
echo '{"steps": [{"cmd": "__wait", "ms": 120000}]}' >"$work/long.json"
VESK_SCRIPT="$work/long.json" "$app" >"$work/app.log" 2>&1 &
pid=$!
# The application's main window: the one of its windows named VESK that is mapped and large (a
# first small window comes and goes before it).
main_window() {
  local w
  for w in $(xdotool search --all --pid "$pid" --name '^VESK$' 2>/dev/null); do
    xdotool getwindowgeometry "$w" 2>/dev/null | grep -q 'Geometry: 128x128' || { echo "$w"; return 0; }
  done
  return 1
}
window=""
until window=$(main_window); do
  [ "$SECONDS" -lt 90 ] || fail "no main window within 90 s"
  sleep 0.2
done
sleep 3 # the window the application settles on
window=$(main_window) || fail "the main window went away"
hints_hold || fail "the hints lack the limits after the start"
steps=("windowsize 500 300" "windowmove 40 40" "windowsize 1200 800" "windowsize 700 700" "windowmove 300 100"
       "windowsize 20000 20000" "windowsize 961 601" "windowsize 1300 850" "windowmove 10 10" "windowsize 1500 950"
       "windowsize 1000 640" "windowmove 200 200" "windowsize 1440 900" "windowsize 1100 700")
for step in "${steps[@]}"; do
  window=$(main_window) || fail "the main window went away before: $step"
  # shellcheck disable=SC2086
  xdotool ${step%% *} "$window" ${step#* } || fail "xdotool $step"
  sleep 0.4
  hints_hold || fail "the hints lost the limits after: $step"
done
echo "ok: the limits held through ${#steps[@]} outside resizes and moves"
kill -TERM "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
fail "no quit within 30 s of SIGTERM"
INNER

timeout 200 xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash "$work/inner.sh" "$app" "$work"
rc=$?
[ "$rc" = 0 ] || { echo "FAIL: size hints (exit $rc)" >&2; exit 1; }
echo "size hints checked"
