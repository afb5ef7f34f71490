#!/usr/bin/env bash
# Builds the library and vxml, runs the demo scenario and shows its recording.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p build/demo
build/bin/vxml run examples/demo.json --recording build/demo/demo.bin --channel build/demo/demo.channel \
  --log build/demo/debug.log
build/bin/vxml dump build/demo/demo.bin
build/bin/vxml render build/demo/demo.bin -o build/demo/render.html
# Nested category levels and looks on an ordinary and a fast table, as a page.
build/bin/vxml run examples/nested.json --recording build/demo/nested.bin --log /dev/null
build/bin/vxml render build/demo/nested.bin -o build/demo/nested.html
echo
echo "recording: build/demo/demo.bin   debug log: build/demo/debug.log"
echo "rendered pages: build/demo/render.html, build/demo/nested.html   exported by the demo's Export calls: build/demo/demo.html, build/demo/demo.xlsx"
