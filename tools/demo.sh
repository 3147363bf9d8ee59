#!/usr/bin/env bash
# demo.sh BUILD_DIR: a local session of the door on a scratch copy of the
# sample board (examples/board), so the sample itself stays clean. The door
# runs from the copy's node1 directory with RA pointing at the copy's RA
# directory, as RemoteAccess would start it for the sysop at the console.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
board=$(cd "$(dirname "$0")/../examples/board" && pwd)
if [ ! -x "$build/zevlc" ]; then
  echo "$0: no door binary at $build/zevlc (run make first)" >&2
  exit 1
fi

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "$0: the demo is a local session for the sysop's terminal; run it in one" >&2
  echo "(a terminal of at least 80 x 25; Enter turns the pages, Alt-H hangs up)." >&2
  exit 1
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zevdemo.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP
cp -R "$board/." "$scratch/"
cp "$build/zevlc" "$scratch/zevlc"

cd "$scratch/node1"
status=0
# Ctrl-C during the session is the door's: it ends in order, and the end
# line still follows. (A trapped signal is the default one again in the
# door, which handles it itself.)
trap ':' INT
RA="$scratch/RA" "$scratch/zevlc" /P0 /N1 /B0 lastcall || status=$?
trap 'exit 130' INT
echo "zevlc ended with exit code $status"
