#!/usr/bin/env bash
# Starts the real application with files on its command line (and a short command script that
# quits it): audio files are imported onto a fresh session, a project file named later is opened.
set -uo pipefail
app=${1:?usage: command_line_app_test.sh path/to/vesk}
work=$(mktemp -d /tmp/vesk-command-line-XXXXXX)
trap 'rm -rf "$work"' EXIT

# No update check leaves the machine.
export VESK_UPDATE_SERVER=http://127.0.0.1:9
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  XDG_CACHE_HOME="$work/home/cache" TMPDIR="$work/home/tmp"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
unset VESK_PLAYTEST VESK_SELFTEST
trace="$(dirname "$app")/VESK-TRACE.txt"

fail() { echo "FAIL: $*" >&2; cat "$trace" >&2 2>/dev/null; exit 1; }

# Runs the app with a script and the given arguments; prints its exit code.
run_app() {
  local script=$1; shift
  VESK_SCRIPT="$script" timeout 120 xvfb-run -a "$app" "$@" >"$work/app.log" 2>&1
  echo $?
}

sox -n -r 44100 -c 1 -b 16 "$work/kick loop.wav" synth 0.5 sine 440 vol 0.3 || fail "sox"
cat >"$work/save.json" <<JSON
{"steps": [{"cmd": "file.save", "args": {"path": "$work/song.vesk"}, "expect": {"key": "ok", "value": true}}]}
JSON
cat >"$work/idle.json" <<'JSON'
{"steps": [{"cmd": "transport.toStart"}]}
JSON

# 1. an audio file with a blank in its name, a missing file and a text file: one track, one import
echo text >"$work/notes.txt"
rc=$(run_app "$work/save.json" "$work/kick loop.wav" "$work/missing.wav" "$work/notes.txt")
[ "$rc" = 0 ] || { cat "$work/app.log" >&2; fail "import run exited with $rc"; }
grep -q '^recovery: no autosave present' "$trace" || fail "no recovery check line"
grep -q '^command line: imported 1 file(s)' "$trace" || fail "no import line"
grep -q '"tracks": 1' "$work/save-report.json" || { cat "$work/save-report.json" >&2; fail "import report"; }
[ -f "$work/song.vesk" ] || fail "the script did not save the session"

# 2. the saved project after an audio file: the project replaces the session
rc=$(run_app "$work/idle.json" "$work/kick loop.wav" "$work/song.vesk" "$work/kick loop.wav")
[ "$rc" = 0 ] || { cat "$work/app.log" >&2; fail "open run exited with $rc"; }
grep -q "^opened $work/song.vesk" "$trace" || fail "no opened line"
grep -q '^command line: imported' "$trace" && fail "files were imported besides the project"
grep -q '"tracks": 1' "$work/idle-report.json" || { cat "$work/idle-report.json" >&2; fail "open report"; }

# 3. relative paths from the shell's working folder, one of them an MP3
mkdir -p "$work/sub"
lame --quiet -b 128 "$work/kick loop.wav" "$work/sub/kick.mp3" || fail "lame (run scripts/install-deps.sh)"
rc=$(cd "$work" && run_app "$work/idle.json" "kick loop.wav" sub/kick.mp3)
[ "$rc" = 0 ] || { cat "$work/app.log" >&2; fail "relative run exited with $rc"; }
grep -q '^command line: imported 2 file(s)' "$trace" || fail "relative paths were not imported"
grep -q '^peaks built for kick.mp3: 0\.[0-9][0-9]s' "$trace" || fail "the MP3 was not decoded"

echo "command-line runs checked"
