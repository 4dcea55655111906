#!/bin/sh
# links-no-widgets.sh FILE...: fails when a program among FILE needs Qt's Widgets library (or
# any library that needs it) at run time.
status=0
for f in "$@"; do
    if ldd "$f" | grep -q 'libQt6Widgets'; then
        echo "$f needs Qt Widgets"
        status=1
    fi
done
[ "$status" -eq 0 ] && echo "$# programs without Qt Widgets"
exit "$status"
