#!/usr/bin/env bash
# Starts the page test host and drives Chromium against it. Exit 77 (skipped) only when
# Chromium is not installed.
set -u
host="$1"; modules="$2"; here=$(cd "$(dirname "$0")" && pwd)
[ -x /usr/bin/chromium ] || { echo "chromium is not installed: skipped"; exit 77; }
[ -d "$modules/playwright-core" ] || { echo "playwright-core is missing: run bash scripts/install-deps.sh"; exit 1; }

if [ "${3:-}" != "--display" ] && command -v xvfb-run >/dev/null; then
  exec xvfb-run -a bash "$0" "$host" "$modules" --display
fi

work=$(mktemp -d)
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" TMPDIR="$work"
mkdir -p "$XDG_CONFIG_HOME"
export VESK_PAGE_URL_FILE="$work/page-url.txt"
"$host" > "$work/host.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT

NODE_PATH="$modules" timeout 90 node "$here/bridge.test.cjs" "$VESK_PAGE_URL_FILE"
rc=$?
[ $rc -eq 0 ] || { echo "--- host output"; cat "$work/host.log"; }
exit $rc
