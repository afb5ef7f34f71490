#!/usr/bin/env bash
# Builds and runs every test: the normal build and its installation checks
# (scripts/test-install.sh), then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer (any report fails the run),
# the worker-pool tests under ThreadSanitizer, then each fuzz target over its
# kept corpus and a fixed-seed run of mutations (the same inputs in the same
# order on every machine: with the seed and the run count it prints, a
# failure here reproduces anywhere).
# The browser test is required here: Chromium is installed when missing.
# Every build tree is made with Ninja. At the end (also when a stage fails) it
# prints the wall and CPU seconds of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
# Many tests spend their time waiting: on LibreOffice, the browser, Node, vxml
# or a stand-in that hangs on purpose. Twice as many tests as cores keeps the
# cores busy (on 2 cores the normal tests took 48 s at -j4 against 60 s at -j2).
test_jobs=$((jobs * 2))

# --- per-stage times --------------------------------------------------------
stage_names=() stage_wall=() stage_cpu=()
stage_now="" stage_start=0 stage_cpu0=0
times_file="$(mktemp)"
cpu_seconds() {  # user+sys seconds of every finished child of this shell so far
  awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
                 printf "%.0f", t }' "$times_file"
}
stage() {  # stage NAME: ends the running stage (if any) and starts NAME
  local now cpu
  times >"$times_file"  # here, not in $(...): a subshell does not count our children
  now="$(date +%s)" cpu="$(cpu_seconds)"
  if [ -n "$stage_now" ]; then
    stage_names+=("$stage_now") stage_wall+=($((now - stage_start))) stage_cpu+=($((cpu - stage_cpu0)))
  fi
  stage_now="$1" stage_start="$now" stage_cpu0="$cpu"
  [ -z "$1" ] || echo "== $1"
}
summary() {
  local rc=$? failed="$stage_now" i total_wall=0 total_cpu=0
  stage ""
  echo
  echo "stage times (seconds)             wall      cpu"
  for i in "${!stage_names[@]}"; do
    printf '  %-30s %7d  %7d\n' "${stage_names[$i]}" "${stage_wall[$i]}" "${stage_cpu[$i]}"
    total_wall=$((total_wall + stage_wall[i])) total_cpu=$((total_cpu + stage_cpu[i]))
  done
  printf '  %-30s %7d  %7d\n' "total" "$total_wall" "$total_cpu"
  [ "$rc" -eq 0 ] || echo "FAILED in stage: $failed (exit $rc)"
  rm -f "$times_file"
}
trap summary EXIT

stage "set-up"
scripts/install-deps.sh clang libclang-rt-14-dev chromium fonts-dejavu-core poppler-utils qpdf file
export VX_REQUIRE_BROWSER=1

configure() {  # configure DIR ARGS...: a new tree is made with Ninja, an old one keeps its generator
  local dir="$1"; shift
  local gen=()
  [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
  cmake -S . -B "$dir" "${gen[@]}" "$@" >/dev/null
}

stage "build"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"

stage "ctest"
(cd build && ctest --output-on-failure -j"$test_jobs")

stage "install checks"
scripts/test-install.sh build

# The sanitizer build keeps only line tables for debug information (reports
# still name file and line; objects are half the size and link faster). It is
# unoptimised, as before: -O1 ran the tests faster but cost more to compile
# than it saved on two cores. It is a Debug build otherwise: assertions stay on.
stage "asan build"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
cmake --build build-asan -j"$jobs"

stage "asan ctest"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# GLib, fontconfig, Pango and cairo keep per-process caches they never free;
# their reports are suppressed, every other leak still fails the run.
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"
# Tests labelled `external` (tests/CMakeLists.txt) spend their time in
# LibreOffice or a browser, which no sanitizer instruments: they ran above.
(cd build-asan && ctest --output-on-failure -j"$test_jobs" -LE external)

# Only the programs whose tests finish procedures (tables compressed on the
# workers) and the vxml they run, to keep the stage short; any report fails.
stage "tsan build"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
# Line tables only for debug information, as in the sanitizer build.
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build-tsan -j"$jobs" --target vxml test_document test_elements_table test_outline

stage "tsan ctest"
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1
(cd build-tsan && ctest --output-on-failure -j"$jobs" \
  -R '^(Compression|Pool|Delivery|DeliveryCommand|FactoryCore|FactoryGetData|TableElement|TableLanguage|CrosstabExample|Completion|Procedures|Dumps|ExceptionRule)\.')
unset TSAN_OPTIONS

stage "fuzz build"
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVX_FUZZ=ON -DVX_TESTS=OFF -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG"
cmake --build build-fuzz -j"$jobs"
# Each target first runs every input of its kept corpus, then mutates them
# with a fixed seed until it has done VX_FUZZ_RUNS runs (100,000) or spent
# VX_FUZZ_SECONDS seconds (60), whichever comes first. The number of runs done
# is printed: -seed=1 -runs=N over the same corpus makes the same inputs again.
for f in build-fuzz/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"; name="${name#fuzz_}"
  stage "fuzz $name"
  corpus="fuzz/corpus/$name"
  work="$(mktemp -d)"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  # Each target's longest input (fuzz/<name>.options) lets mutations reach the
  # size-dependent faults: bombs, wide elements, long streams.
  max_len="$(sed -n 's/^max_len *= *//p' "fuzz/$name.options" 2>/dev/null || true)"
  echo "fuzz $name (max_len ${max_len:-4096})"
  "$f" -seed=1 -runs="${VX_FUZZ_RUNS:-100000}" -max_total_time="${VX_FUZZ_SECONDS:-60}" \
    -max_len="${max_len:-4096}" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    "$work" >"$work.log" 2>&1 || { tail -40 "$work.log"; exit 1; }
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log")"
  echo "fuzz $name: ${runs:-?} runs (-seed=1 -runs=${runs:-?})"
  rm -rf "$work" "$work.log"
done
stage ""
echo "all tests passed"
