#!/usr/bin/env bash
# Starts the application under a virtual display, checks that its embedded view shows the page,
# then drives the page in Chromium. Arguments: the application, the node_modules folder that holds
# playwright-core.
set -u
app="$1"
modules="$2"
here=$(cd "$(dirname "$0")" && pwd)
[ -d "$modules/playwright-core" ] || { echo "playwright-core is missing: run bash scripts/install-deps.sh"; exit 1; }

work=$(mktemp -d)
cat > "$work/inner.sh" <<'INNER'
set -u
app="$1"; work="$2"; here="$3"; modules="$4"
# No update check leaves the machine.
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" VESK_PAGE_URL_FILE="$work/page-url"
mkdir -p "$XDG_CONFIG_HOME"
trace="$(dirname "$app")/VESK-TRACE.txt"
"$app" > "$work/app.log" 2>&1 &
pid=$!
fail() { echo "FAIL: $*"; for p in $(pgrep -P "$pid") "$pid"; do kill -KILL "$p" 2>/dev/null; done; exit 1; }

for _ in $(seq 200); do
  [ -s "$VESK_PAGE_URL_FILE" ] && grep -q "serve /app.js" "$trace" 2>/dev/null && break
  sleep 0.1
done
[ -s "$VESK_PAGE_URL_FILE" ] || fail "no page URL file"
[ "$(stat -c %a "$VESK_PAGE_URL_FILE")" = 600 ] || fail "the page URL file is not private"
grep -q "page bridge AVAILABLE on 127.0.0.1:" "$trace" || fail "no page bridge line in the trace"
grep -q "serve /app.js" "$trace" || fail "the embedded view did not load the page"

# The embedded view shows the page: its header colour covers a wide band of the screen.
header=0
for _ in $(seq 50); do
  sleep 0.2
  import -window root "$work/screen.png" 2>/dev/null || continue
  header=$(convert "$work/screen.png" -fill black +opaque "#1b1730" -fill white -opaque "#1b1730" \
           -format "%[fx:int(mean*w*h)]" info: 2>/dev/null || echo 0)
  [ "$header" -gt 20000 ] && break
done
[ "$header" -gt 20000 ] || fail "the embedded view does not show the page ($header header pixels)"
echo "ok: the embedded view shows the page"

NODE_PATH="$modules" timeout 90 node "$here/bridge-page.cjs" "$VESK_PAGE_URL_FILE"
rc=$?
# The view's web process is a child of the app; end both, the child too if the app is killed.
children=$(pgrep -P "$pid")
kill -TERM "$pid" 2>/dev/null
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -KILL "$pid" 2>/dev/null
for child in $children; do kill -KILL "$child" 2>/dev/null; done
[ $rc -eq 0 ] || { echo "--- app output"; tail -20 "$work/app.log"; echo "--- trace"; tail -30 "$trace"; }
exit $rc
INNER
xvfb-run -a -s "-screen 0 1920x1200x24" bash "$work/inner.sh" "$app" "$work" "$here" "$modules"
rc=$?
rm -rf "$work"
exit $rc
