#!/bin/sh
# Runs a program on an X server that has no window manager (Xvfb), after creating the
# window-manager atoms that JUCE looks up but never creates itself; without them its first
# window fails with BadAtom.
set -e
xprop -root -f WM_PROTOCOLS 32a -set WM_PROTOCOLS "WM_TAKE_FOCUS,WM_DELETE_WINDOW,_NET_WM_PING"
xprop -root -f WM_STATE 32a -set WM_STATE "WM_CHANGE_STATE"
xprop -root -f _NET_WM_STATE 32a -set _NET_WM_STATE "_NET_WM_STATE_HIDDEN,_NET_WM_STATE_SKIP_TASKBAR,_NET_WM_STATE_ABOVE"
xprop -root -f _NET_WM_WINDOW_TYPE 32a -set _NET_WM_WINDOW_TYPE "_NET_WM_WINDOW_TYPE_NORMAL,_NET_WM_WINDOW_TYPE_COMBO"
exec "$@"
