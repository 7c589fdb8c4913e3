#!/bin/sh
# Runs a window test on a display of its own: starts Xvfb on a free display (Xvfb picks
# it, so parallel runs never collide) large enough for the editor at its largest, creates
# the window-manager atoms, keeps the test's files (web view data, caches) under the
# given folder, and stops Xvfb afterwards.
#
#   run-under-xvfb.sh STATE_FOLDER PROGRAM [ARGUMENTS...]
set -eu
mkdir -p "$1"
state="$(cd "$1" && pwd)"
shift
here="$(cd "$(dirname "$0")" && pwd)"

mkdir -p "$state/data" "$state/cache" "$state/config" "$state/runtime"
chmod 700 "$state/runtime"
export XDG_DATA_HOME="$state/data" XDG_CACHE_HOME="$state/cache" XDG_CONFIG_HOME="$state/config"
export XDG_RUNTIME_DIR="$state/runtime"
unset WAYLAND_DISPLAY

fifo="$state/displayfd"
rm -f "$fifo"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 2560x1700x24 -noreset -nolisten tcp 3>"$fifo" >"$state/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT INT TERM
read -r number <"$fifo"
export DISPLAY=":$number"

"$here/with-wm-atoms.sh" "$@"
