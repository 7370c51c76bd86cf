#!/bin/sh
# CTest fixture of the Windows cross build: makes the Wine prefix when it is
# missing, then starts its server and services before any test, with their
# output going nowhere: a service that a test started would hold that test's
# output open, and CTest would wait for it long after the test ended.
# Usage: wine_server.sh PATH-TO-WINE64
set -eu
wine="$1"
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
if [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
  # Without 32-bit Wine, wineboot reports the missing syswow64 programs.
  "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
fi
"$(dirname "$wine")/wineserver" -p </dev/null >/dev/null 2>&1 || true  # fails when one runs already
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
