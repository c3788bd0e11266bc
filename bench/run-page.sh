#!/usr/bin/env bash
# Page figures: big sessions on the page in Chromium against the real application (push to
# screen, scrolling, the playhead during playback); the command round trip from a bare WebSocket
# client and from Chromium (idle session, transport pushing), each beside a loopback echo of the
# same frame from the same client in the same run; the import of a 5-minute stereo WAV, then the
# document push of a 1000-region session; also the CPU an idle application spends.
# Arguments: the build folder (default ./build, configured with -DVESK_BUILD_BENCH=ON); "sessions"
# after it runs only the big sessions, which need no benchmark programs.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
only=${2:-}
calls=${VESK_BENCH_CALLS:-2000}
app="$build/bin/VESK"
client="$build/bench/vesk_bench_page_roundtrip"
push="$build/bench/vesk_bench_document_push"
modules="$root/tests/page/node_modules"
needed=("$app")
[ "$only" = sessions ] || needed+=("$client" "$push")
for f in "${needed[@]}"; do
  [ -x "$f" ] || { echo "missing $f: build with -DVESK_BUILD_BENCH=ON"; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (apt-get install xvfb)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the application on a virtual display with a fresh home until the page in its own view has
# called in, runs the given command with the ticket URL file, then ends the application.
cat > "$work/with-app.sh" <<'INNER'
set -u
app="$1"; work="$2"; shift 2
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work/home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
unset VESK_SCRIPT VESK_PLAYTEST VESK_SELFTEST
export VESK_PAGE_URL_FILE="$work/page-url"
rm -f "$VESK_PAGE_URL_FILE"
trace="$(dirname "$app")/VESK-TRACE.txt"
before=$(stat -c %i "$trace" 2>/dev/null || echo none)
"$app" > "$work/app.log" 2>&1 &
pid=$!
# The view's page has called in (the application starts its trace as a new file): Chromium's
# socket then replaces the view's.
for _ in $(seq 300); do
  [ -s "$VESK_PAGE_URL_FILE" ] && [ "$(stat -c %i "$trace" 2>/dev/null)" != "$before" ] &&
    grep -q -E "web-cmd: |documentJson: " "$trace" && break
  sleep 0.1
done
sleep 1
export VESK_BENCH_APP_PID=$pid
"$@"
rc=$?
children=$(pgrep -P "$pid")
kill -TERM "$pid" 2>/dev/null
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$pid" 2>/dev/null
for child in $children; do kill -KILL "$child" 2>/dev/null; done
exit $rc
INNER

echo "== big sessions on the page, Chromium"
if [ -x /usr/bin/chromium ] && [ -d "$modules/playwright-core" ] && command -v zip >/dev/null; then
  mkdir -p "$work/sessions"
  NODE_PATH="$modules" xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/with-app.sh" "$app" "$work" \
    node "$root/bench/page-sessions.cjs" "$work/page-url" "$work/sessions"
else
  echo "skipped: needs /usr/bin/chromium, zip and playwright-core in $modules (run bash scripts/install-deps.sh)"
fi

[ "$only" = sessions ] && exit 0

echo "== page round trip, bare WebSocket client"
xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/with-app.sh" "$app" "$work" \
  "$client" client "$work/page-url" "$calls" | tee "$work/bare.txt"

echo "== page round trip, Chromium"
if [ -x /usr/bin/chromium ] && [ -d "$modules/playwright-core" ]; then
  mkfifo "$work/echo-in"
  "$client" wsecho "$work/echo-port" < "$work/echo-in" &
  echo_pid=$!
  exec 4> "$work/echo-in"
  for _ in $(seq 50); do [ -s "$work/echo-port" ] && break; sleep 0.1; done
  NODE_PATH="$modules" xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/with-app.sh" "$app" "$work" \
    node "$root/bench/page-chromium.cjs" "$work/page-url" "$(cat "$work/echo-port")" "$calls" | tee "$work/chromium.txt"
  exec 4>&-
  wait "$echo_pid" 2>/dev/null
else
  echo "skipped: needs /usr/bin/chromium and playwright-core in $modules (run bash scripts/install-deps.sh)"
fi

echo "== import of a 5-minute stereo WAV through the page"
if command -v sox >/dev/null; then
  imports=()
  for i in 1 2 3 4 5; do
    sox -n -r 44100 -c 2 -b 16 "$work/take-$i.wav" synth 300 pinknoise vol 0.3 2>/dev/null
    imports+=("$work/take-$i.wav")
  done
  xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/with-app.sh" "$app" "$work" \
    "$client" import "$work/page-url" "${imports[@]}"
else
  echo "skipped: needs sox"
fi

echo "== idle application"
# CPU time of the application and its child processes over 5 s with the transport pushing.
cat > "$work/idle-cpu.sh" <<'INNER'
ticks() {
  local total=0 p
  for p in "$VESK_BENCH_APP_PID" $(pgrep -P "$VESK_BENCH_APP_PID"); do
    [ -r "/proc/$p/stat" ] || continue
    total=$((total + $(sed 's/.*) //' "/proc/$p/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}
sleep 2
before=$(ticks)
sleep 5
after=$(ticks)
echo "idle application CPU: $(( (after - before) * 1000 / $(getconf CLK_TCK) / 5 )) ms per second (application and its web view)"
INNER
xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/with-app.sh" "$app" "$work" bash "$work/idle-cpu.sh"

echo "== document push"
"$push"
