#!/usr/bin/env bash
# Builds the workstation and starts it; arguments go to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
exec "$root/build/bin/VESK" "$@"
