#!/bin/sh
# Runs a Windows program under Wine in the build's own prefix:
#   wine-run.sh <prefix folder> <program.exe> [arguments...]
# The prefix is made on first use (serialised by a lock beside it), so a test
# run creates it once; no display is needed for console programs.
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait
  fi
) 9>"$prefix.lock"
exec wine "$@"
