#!/usr/bin/env bash
# Under a virtual display: the page test host shows its test page in the embedded view, and a
# screenshot of the screen shows the page's colour where the view sits.
set -u
host="$1"
if [ "${2:-}" != "--display" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$host" --display
fi

work=$(mktemp -d)
# No update check leaves the machine.
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work"
mkdir -p "$XDG_CONFIG_HOME"
export VESK_TEST_VIEW=1 VESK_TEST_LOADED_FILE="$work/loaded"
"$host" > "$work/host.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- host output"; cat "$work/host.log"; exit 1; }

for _ in $(seq 300); do [ -f "$work/loaded" ] && break; sleep 0.1; done
[ -f "$work/loaded" ] || fail "the page in the view never called the host"

# The window is centred on the 1280x1024 screen, so the middle of the screen is inside the view.
for _ in $(seq 50); do
  import -window root "$work/shot.png" 2>/dev/null
  colour=$(convert "$work/shot.png" -format '%[hex:p{640,560}]' info: 2>/dev/null)
  case "$colour" in 12AB34*) echo "ok: the test page shows in the embedded view"; exit 0 ;; esac
  sleep 0.2
done
fail "the screen shows $colour where the page should be"
