# Sourced by the tests that run the real application: gives it a fresh home below the folder in
# $1, keeps the update check on this machine and clears the test-mode variables.
vesk_app_home() {
  export VESK_UPDATE_SERVER=http://127.0.0.1:9
  export HOME="$1/home" XDG_CONFIG_HOME="$1/home/config" XDG_DATA_HOME="$1/home/data" \
    XDG_CACHE_HOME="$1/home/cache" TMPDIR="$1/home/tmp"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
  unset VESK_SCRIPT VESK_PLAYTEST VESK_SELFTEST
}
