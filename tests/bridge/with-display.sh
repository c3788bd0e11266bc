#!/usr/bin/env bash
# Runs a command on the virtual display (start it with -noreset) after naming the window-manager
# atoms that the framework's windows look up but never create: a bare X server without a window
# manager has none of them.
set -eu
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
            _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
  xprop -root -f VESK_ATOM 32a -set VESK_ATOM "$atom" >/dev/null 2>&1 || true
done
exec "$@"
