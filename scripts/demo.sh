#!/usr/bin/env bash
# Builds the door and runs it on the demo BBS on this terminal, with the
# demo's other nodes changing while it runs.  Press any key (not a sysop
# hot-key) to leave the door.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=${PELORIND_DEMO_DIR:-${TMPDIR:-/tmp}/pelorind-demo}
# The demo folder is deleted and written anew, so it must be one that mkbbs
# wrote (it leaves a marker file) or not exist yet: never a folder of the
# sysop's.
marker=.pelorind-demo-bbs
if [ -e "$demo" ] && [ ! -f "$demo/$marker" ] && [ -n "$(ls -A "$demo" 2>/dev/null || echo x)" ]; then
  echo "demo.sh: $demo exists and is not a demo BBS (no $marker in it); not deleting it." >&2
  echo "demo.sh: set PELORIND_DEMO_DIR to a new folder, or to an earlier demo's." >&2
  exit 1
fi
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pelorind mkbbs
if [ -f "$demo/$marker" ]; then rm -rf "$demo"; fi
./build/mkbbs "$demo" --live 3 >/dev/null &
live=$!
trap 'kill $live 2>/dev/null || true' EXIT
sleep 0.3
door=$PWD/build/pelorind
cd "$demo/BBS/DOORS/PELORIND"
DOORPC_DRIVE_C="$demo" SYSTEM='C:\BBS' DOORPC_CONSOLE=${DOORPC_CONSOLE:-tty} "$door" 1
