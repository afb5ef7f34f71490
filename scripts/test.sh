#!/usr/bin/env bash
# Builds and runs every test: the normal build and its installation checks
# (scripts/test-install.sh), then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (any report fails the run),
# then each fuzz target over its kept corpus and a fixed-seed run of mutations
# (the same inputs on every machine, so a failure here reproduces anywhere).
# The browser test is required here: Chromium is installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh clang libclang-rt-14-dev chromium fonts-dejavu-core poppler-utils qpdf file
export VX_REQUIRE_BROWSER=1
jobs="$(nproc)"

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== install, consumer, moved installation and Debian package"
scripts/test-install.sh build

echo "== sanitizer build and test"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# GLib, fontconfig, Pango and cairo keep per-process caches they never free;
# their reports are suppressed, every other leak still fails the run.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"
(cd build-asan && ctest --output-on-failure -j"$jobs")

echo "== thread sanitizer: the tests that deliver procedures on the worker pool"
# Only the programs whose tests finish procedures (tables compressed on the
# workers) and the vxml they run, to keep the stage short; any report fails.
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target vxml test_document test_elements_table test_outline
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1
(cd build-tsan && ctest --output-on-failure -j"$jobs" \
  -R '^(Compression|Pool|Delivery|DeliveryCommand|FactoryCore|FactoryGetData|TableElement|TableLanguage|CrosstabExample|Completion|Procedures|Dumps|ExceptionRule)\.')
unset TSAN_OPTIONS

echo "== fuzz targets over their corpora"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVX_FUZZ=ON -DVX_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
for f in build-fuzz/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"; name="${name#fuzz_}"
  corpus="fuzz/corpus/$name"
  work="$(mktemp -d)"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  # Each target's longest input (fuzz/<name>.options) lets mutations reach the
  # size-dependent faults: bombs, wide elements, long streams.
  max_len="$(sed -n 's/^max_len *= *//p' "fuzz/$name.options" 2>/dev/null)"
  echo "fuzz $name (max_len ${max_len:-4096})"
  "$f" -seed=1 -runs="${VX_FUZZ_RUNS:-100000}" -max_len="${max_len:-4096}" -timeout=10 -rss_limit_mb=1024 \
    "$work" >"$work.log" 2>&1 || { tail -40 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
echo "all tests passed"
