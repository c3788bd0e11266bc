#!/usr/bin/env bash
# Starts the real app under a virtual display: the main window opens and the trace is written;
# with the runtime simulated missing, the warning box shows and the app quits once answered.
set -u
app="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No update check leaves the machine.
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$XDG_CONFIG_HOME"

cat > "$work/inner.sh" <<'INNER'
set -u
app="$1"; work="$2"
fail() { echo "FAIL: $*"; kill "$pid" 2>/dev/null; exit 1; }

wait_exit() { # pid seconds
  for _ in $(seq $(( $2 * 10 ))); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# 1. normal start: a window named VESK, and the trace beside the executable
rm -f "$(dirname "$app")/VESK-TRACE.txt"
"$app" > "$work/app.log" 2>&1 &
pid=$!
xdotool search --sync --onlyvisible --name '^VESK$' > /dev/null & s=$!
wait_exit $s 30 || { kill $s; fail "no window titled VESK"; }
[ -s "$(dirname "$app")/VESK-TRACE.txt" ] || fail "no VESK-TRACE.txt beside the executable"
kill -TERM "$pid"; wait_exit "$pid" 10 || fail "app did not quit on SIGTERM"
echo "ok: main window"

# 2. runtime simulated missing: box shown, no main window, quits after Cancel (Escape)
for answer in Escape Return; do
  mkdir -p "$work/bin"; rm -f "$work/opened"
  printf '#!/bin/sh\necho "$@" > "%s/opened"\n' "$work" > "$work/bin/xdg-open"; chmod +x "$work/bin/xdg-open"
  PATH="$work/bin:$PATH" VESK_SIMULATE_NO_WEBVIEW2=1 "$app" > "$work/app.log" 2>&1 &
  pid=$!
  box=$(timeout 30 xdotool search --sync --onlyvisible --name 'VESK needs the WebKitGTK runtime' | head -1)
  [ -n "$box" ] || fail "no warning box"
  xdotool search --onlyvisible --name '^VESK$' > /dev/null && fail "main window opened with the runtime missing"
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  sleep 0.3
  xdotool key --window "$box" "$answer"
  wait_exit "$pid" 15 || fail "app did not quit after $answer"
  wait "$pid"; rc=$?
  [ "$rc" -eq 0 ] || fail "exit code $rc after $answer"
  sleep 0.3
  if [ "$answer" = Return ]; then
    [ -f "$work/opened" ] || fail "OK did not open the download page"
  else
    [ -f "$work/opened" ] && fail "Cancel opened the download page"
  fi
  echo "ok: runtime missing, answered with $answer"
done
INNER
xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/inner.sh" "$app" "$work"
