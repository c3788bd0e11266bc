#!/usr/bin/env bash
# Runs the real application under a virtual display with a command script, then checks the
# report, the trace line and the exit code; a second run checks that a failed step fails the run.
set -uo pipefail
app=${1:?usage: script_app_test.sh path/to/vesk}
work=$(mktemp -d /tmp/vesk-script-app-XXXXXX)
trap 'rm -rf "$work"' EXIT

# No update check leaves the machine.
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work/home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
unset VESK_PLAYTEST VESK_SELFTEST
trace="$(dirname "$app")/VESK-TRACE.txt"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the app with the script; prints its exit code.
run_app() {
  VESK_SCRIPT="$1" timeout 120 xvfb-run -a "$app" >"$work/app.log" 2>&1
  echo $?
}

cat >"$work/smoke.test.json" <<'JSON'
{"steps": [
  {"cmd": "transport.play", "expect": {"key": "ok", "value": true}},
  {"cmd": "__wait", "ms": 300},
  {"cmd": "transport.play"},
  {"cmd": "transport.setLoop", "args": {"startBeats": 8, "endBeats": 4}},
  {"cmd": "transport.loopStatus", "expect": {"key": "looping", "value": true}},
  {"cmd": "transport.clearLoop"},
  {"cmd": "transport.toStart"},
  {"cmd": "history.undo", "expect": {"key": "error", "value": "nothing to undo"}},
  {"cmd": "history.redo", "expect": {"key": "error", "value": "nothing to redo"}},
  {"cmd": "history.goTo", "args": {"id": 1}, "expect": {"key": "message", "value": "Restored"}},
  {"cmd": "history.tree", "expect": {"key": "current", "value": 1}},
  {"cmd": "Transport.play", "expect": {"key": "error", "value": "unknown command: Transport.play"}}
]}
JSON

rc=$(run_app "$work/smoke.test.json")
report="$work/smoke.test-report.json"
[ "$rc" = 0 ] || { cat "$work/app.log" >&2; cat "$report" >&2 2>/dev/null; fail "passing script exited with $rc"; }
[ -f "$report" ] || fail "no report at $report"
jq -e '(keys_unsorted == ["steps","failed","tracks","clips","sources"])
       and .failed == 0 and (.steps | length) == 12
       and .tracks == 4 and .clips == 0 and .sources == 0
       and ([.steps[] | select(has("match"))] | all(.match))
       and .steps[1] == {"cmd": "__wait", "ok": true}
       and .steps[7].ok == false' "$report" >/dev/null || { cat "$report" >&2; fail "report content"; }
grep -q $'^script: 12 step(s), 0 failed\r$' "$trace" || fail "no summary line in $trace"

cat >"$work/failing.json" <<'JSON'
{"steps": [{"cmd": "transport.toStart"}, {"cmd": "no.such"}]}
JSON
rc=$(run_app "$work/failing.json")
[ "$rc" != 0 ] || fail "a failed step exited with 0"
jq -e '.failed == 1 and (.steps | length) == 2' "$work/failing-report.json" >/dev/null || fail "failing report"

echo "script runs checked"
