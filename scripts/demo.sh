#!/usr/bin/env bash
# Builds the door and runs it on the demo BBS on this terminal, with the
# demo's other nodes changing while it runs.  Press any key (not a sysop
# hot-key) to leave the door.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pelorind mkbbs
demo=${PELORIND_DEMO_DIR:-${TMPDIR:-/tmp}/pelorind-demo}
rm -rf "$demo"
./build/mkbbs "$demo" --live 3 >/dev/null &
live=$!
trap 'kill $live 2>/dev/null || true' EXIT
sleep 0.3
door=$PWD/build/pelorind
cd "$demo/BBS/DOORS/PELORIND"
DOORPC_DRIVE_C="$demo" SYSTEM='C:\BBS' DOORPC_CONSOLE=${DOORPC_CONSOLE:-tty} "$door" 1
