#!/bin/sh
# Installs the Debian packages a group needs; does nothing when all are
# present, and runs `apt-get update` once only when something is missing.
#   install-deps.sh run      building and running the shell (`make run`), and
#                            a virtual display (Xvfb) only where none is set
#   install-deps.sh          those, the Windows build and every test
#   install-deps.sh bench    those and the peers `make bench` compares with
set -eu
# The compiler and build tools, GTK and WebKitGTK, the configuration's JSON
# library, and Unicode's data with python3 for the URL module's tables.
RUN_PACKAGES="cmake make g++ pkg-config
libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev unicode-data unicode-idna python3"
# The tests' tools; among them a sound server, its tools and GStreamer's
# capture and playback elements for the tests of sound and the microphone
# (pulseaudio, pulseaudio-utils, gstreamer1.0-*), the capture source the
# package depends on among them; and Debian's XMPP server (prosody), which
# serves a real web chat client as the engine in one end-to-end test.
TEST_PACKAGES="ccache
libgtest-dev
g++-mingw-w64-x86-64-posix wine wine64
xvfb xauth x11-utils xdotool openbox dbus-daemon libglib2.0-bin
at-spi2-core python3-pyatspi hunspell-en-us jupyter-notebook
icoutils imagemagick librsvg2-bin python3-pefile python3-xlib python3-pil python3-gi
nodejs npm clang libclang-rt-14-dev
nsis dpkg-dev lintian file desktop-file-utils appstream
pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio gstreamer1.0-pipewire gstreamer1.0-plugins-good
prosody"
# The window's tests on Wayland desktops: weston, drawing its output into
# the test's own Xvfb (its X11 backend and desktop shell are in the package),
# and sway, which draws the frame itself and offers xdg-activation.
TEST_PACKAGES="$TEST_PACKAGES weston sway"
case "${1:-}" in
  run)
    PACKAGES=$RUN_PACKAGES
    # tools/run-shell.sh starts the shell on Xvfb when there is no display.
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      PACKAGES="$PACKAGES xvfb"
    fi ;;
  "") PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
  # surf (a WebKitGTK browser) and pywebview (a Python web-view shell; its GTK
  # backend needs WebKit2 4.0's introspection data and cairo for GObject).
  bench) PACKAGES="$RUN_PACKAGES $TEST_PACKAGES surf python3-webview gir1.2-webkit2-4.0 python3-gi-cairo" ;;
  *) echo "usage: install-deps.sh [run|bench]" >&2; exit 2 ;;
esac
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# node and npm may come from outside Debian on developer machines; only install them when absent.
if command -v node >/dev/null 2>&1; then
  missing=$(echo "$missing" | tr ' ' '\n' | grep -vx nodejs | tr '\n' ' ')
fi
if command -v npm >/dev/null 2>&1; then
  missing=$(echo "$missing" | tr ' ' '\n' | grep -vx npm | tr '\n' ' ')
fi
missing=$(echo "$missing" | xargs)
[ -z "$missing" ] && exit 0
echo "Installing missing packages: $missing"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
