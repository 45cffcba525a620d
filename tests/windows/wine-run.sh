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
  # One wineserver with Wine's own background programs (services.exe and the
  # like) stays up for the next program, until 30 s after the last one ends.
  # Started here, with no output and without the lock, they hold none of the
  # caller's pipes: a program's own pipes close when it ends, where ctest
  # otherwise waits about 3 s for the background programs a new server starts
  # to go. Status 2: a server is already running.
  if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
# On a loaded machine Wine now and then ends a program with status 1 before
# it has printed a line; a program that ran prints (a test its results), so
# such a run is tried again, twice at most, and said on stderr.
attempt=1
while :; do
  status=0
  output=$(wine "$@" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || [ -n "$output" ] || [ "$attempt" -ge 3 ]; then
    [ -z "$output" ] || printf '%s\n' "$output"
    exit "$status"
  fi
  echo "wine-run.sh: $1 ended with 1 before it printed anything (attempt $attempt)" >&2
  attempt=$((attempt + 1))
done
