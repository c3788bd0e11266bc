#!/usr/bin/env bash
# Starts the real application under a virtual display with a fresh home, waits until the page in its
# own view has called in, then runs a Node script that drives the page in Chromium.
# Arguments: the application, the node_modules folder that holds playwright-core, the script, and
# optionally --view-shot (a screenshot of the screen is taken before Chromium attaches; the script
# gets its path in VESK_TEST_VIEW_SHOT).
# The script finds in its environment: VESK_TEST_URL_FILE (the ticket URL file), VESK_TEST_TRACE
# (the trace file, which the application empties when it starts), VESK_TEST_WORK (a folder for
# fixtures, removed afterwards). Runs of one build wait for each other: they share its trace file.
set -u
app="$1"; modules="$2"; script="$3"; shot="${4:-}"
[ -x /usr/bin/chromium ] || { echo "chromium is not installed: skipped"; exit 77; }
[ -d "$modules/playwright-core" ] || { echo "playwright-core is missing: run bash scripts/install-deps.sh"; exit 1; }

work=$(mktemp -d)
cat > "$work/inner.sh" <<'INNER'
set -u
app="$1"; work="$2"; modules="$3"; script="$4"; shot="$5"
# No update check leaves the machine.
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$work/files"
unset VESK_SCRIPT VESK_PLAYTEST VESK_SELFTEST
export VESK_PAGE_URL_FILE="$work/page-url"
trace="$(dirname "$app")/VESK-TRACE.txt"
# The application starts its trace afresh, as a new file in the old one's place.
before=$(stat -c %i "$trace" 2>/dev/null || echo none)
"$app" > "$work/app.log" 2>&1 &
pid=$!
stop() {
  # The view's web process is a child of the app; end both, the child too if the app is killed.
  local children
  children=$(pgrep -P "$pid")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  for child in $children; do kill -KILL "$child" 2>/dev/null; done
}
fail() { echo "FAIL: $*"; stop; echo "--- app output"; tail -20 "$work/app.log"; exit 1; }

# The view's page has loaded when it has asked the host for something; Chromium attaches only then,
# so that its socket is the one that stays (a new socket replaces the old).
called() { [ "$(stat -c %i "$trace" 2>/dev/null)" != "$before" ] && grep -q -E "web-cmd: |documentJson: " "$trace" 2>/dev/null; }
for _ in $(seq 600); do
  [ -s "$VESK_PAGE_URL_FILE" ] && called && break
  sleep 0.1
done
[ -s "$VESK_PAGE_URL_FILE" ] || fail "no page URL file"
called || fail "the page in the application's own view never called the host"
echo "the page in the view called in after $SECONDS s"
sleep 0.5

export VESK_TEST_URL_FILE="$VESK_PAGE_URL_FILE" VESK_TEST_TRACE="$trace" \
  VESK_TEST_WORK="$work/files" VESK_TEST_APP_PID="$pid"
if [ "$shot" = --view-shot ]; then
  # The page draws after its first calls; wait until the screen stops changing.
  previous=""
  for _ in $(seq 40); do
    sleep 0.25
    import -window root "$work/view.png" 2>/dev/null || continue
    sum=$(convert "$work/view.png" rgb:- 2>/dev/null | md5sum)
    [ "$sum" = "$previous" ] && break
    previous=$sum
  done
  export VESK_TEST_VIEW_SHOT="$work/view.png"
fi
NODE_PATH="$modules" timeout 150 node "$script"
rc=$?
stop
# Kept for a person to look at, with the screenshots, when a folder for them is given.
[ -n "${VESK_PAGE_SHOTS:-}" ] && mkdir -p "$VESK_PAGE_SHOTS" && cp "$trace" "$VESK_PAGE_SHOTS/trace-$(basename "$script" .cjs).txt"
[ $rc -eq 0 ] || { echo "--- app output"; tail -20 "$work/app.log"; echo "--- trace"; tail -30 "$trace"; }
exit $rc
INNER
# Only flock holds the lock (-o): a display server left behind by a killed run cannot keep it.
flock -o "$(dirname "$app")/.page-tests.lock" \
  xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/inner.sh" "$app" "$work" "$modules" "$script" "$shot"
rc=$?
rm -rf "$work"
exit $rc
