#!/bin/sh
# Builds the Windows installer from a Windows build folder:
#   build-installer.sh <windows build folder> [installer to write]
# The default output is <build folder>/package/Quelmar-<version>-setup.exe;
# the version is the project's, read from the build folder's CMake cache.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

[ $# -ge 1 ] || { echo "usage: $0 <windows build folder> [installer.exe]" >&2; exit 2; }
build=$(cd "$1" && pwd)
for f in quelmar.exe quelmar-backend.exe WebView2Loader.dll; do
  [ -f "$build/$f" ] || { echo "$build/$f is missing: build the Windows shell first (make windows)" >&2; exit 1; }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }

out=${2:-$build/package/Quelmar-$version-setup.exe}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")

command -v makensis >/dev/null || { echo "makensis not found (Debian package nsis)" >&2; exit 1; }
makensis -V2 -INPUTCHARSET UTF8 \
  "-DQUELMAR_VERSION=$version" \
  "-DQUELMAR_BUILD_DIR=$build" \
  "-DQUELMAR_ICON=$source_dir/shell/icons/icon.ico" \
  "-DQUELMAR_OUTFILE=$out" \
  "$here/quelmar.nsi"
echo "$out"
