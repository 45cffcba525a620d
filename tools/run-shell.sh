#!/bin/sh
# Starts the shell; without a display, on a virtual one (Xvfb), saying so.
set -eu
shell="$1"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$shell"
fi
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "No display is set and Xvfb is not installed: \`sh tools/install-deps.sh run\` installs it." >&2
  exit 1
fi
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
echo "No display is set: starting the shell on a virtual display :$display (Xvfb)."
echo "Take a look with: DISPLAY=:$display import -window root shot.png (import is in imagemagick)"
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT INT TERM
i=0
while [ ! -e "/tmp/.X11-unix/X$display" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
DISPLAY=":$display" "$shell"
