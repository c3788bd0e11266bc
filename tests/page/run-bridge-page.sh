#!/usr/bin/env bash
# The real application's page: its own view shows it (a screenshot of the virtual screen), then
# Chromium drives it. Arguments: the application, the node_modules folder that holds playwright-core.
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/app-page.sh" "$1" "$2" "$here/bridge-page.cjs" --view-shot
