#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when
# all are present, and runs `apt-get update` once only when something is missing.
#   install-deps.sh          the build and the tests
#   install-deps.sh bench    those and the peers `make bench` compares with
set -eu
PACKAGES="cmake make g++ pkg-config ccache
libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev unicode-data unicode-idna
libgtest-dev
g++-mingw-w64-x86-64-posix wine wine64
xvfb xauth x11-utils xdotool openbox dbus-daemon libglib2.0-bin
icoutils imagemagick librsvg2-bin python3-pefile python3-xlib python3-pil python3-gi
nodejs npm clang libclang-rt-14-dev
nsis dpkg-dev lintian file desktop-file-utils appstream"
# surf (a WebKitGTK browser) and pywebview (a Python web-view shell; its GTK
# backend needs WebKit2 4.0's introspection data and cairo for GObject).
if [ "${1:-}" = bench ]; then
  PACKAGES="$PACKAGES surf python3-webview gir1.2-webkit2-4.0 python3-gi-cairo"
fi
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
