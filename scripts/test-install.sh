#!/usr/bin/env bash
# The installation stage of scripts/test.sh: installs the already built build
# folder into a scratch prefix and checks what a user of the installation gets.
#  - the installed files (libraries with SONAME and version links, headers,
#    resources, jar, CMake package, pkg-config file) and that no installed file
#    holds the source tree's, the build folder's or the prefix's own path;
#  - examples/consumer built against the prefix alone (CMake package, then
#    pkg-config), run, and its recording read back by the prefix's `vxml dump`;
#  - the prefix moved to another folder still finds its schemas (a table look)
#    and its jar (a fast-table export), and VIEWERXML_DATA_DIR overrides both;
#  - the Debian package (cpack -G DEB): its file list and dependencies.
# Usage: scripts/test-install.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh dpkg-dev file binutils
root="$(pwd -P)"
build="$(cd "${1:-build}" && pwd -P)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
fail() { echo "install stage: $*" >&2; exit 1; }

echo "-- install into a scratch prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
version="$(sed -n 's/^#define VIEWERXML_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/viewerxml/viewerxmlVersion.h")"
major="${version%%.*}"
[ -n "$version" ] || fail "no version in the installed viewerxmlVersion.h"
for f in bin/vxml \
         "lib/libviewerxml.so" "lib/libviewerxml.so.$major" "lib/libviewerxml.so.$version" \
         "lib/libvxhost.so" "lib/libvxhost.so.$major" "lib/libvxhost.so.$version" \
         include/viewerxml/viewerFactory.h include/viewerxml/OmPivotTable.h include/viewerxml/viewerxmlVersion.h \
         share/viewerxml/schemas/tableProperties.xsd share/viewerxml/strings/en.txt share/viewerxml/java/vxtables.jar \
         lib/cmake/viewerxml/viewerxmlConfig.cmake lib/cmake/viewerxml/viewerxmlConfigVersion.cmake \
         lib/cmake/viewerxml/viewerxmlTargets.cmake lib/pkgconfig/viewerxml.pc share/doc/viewerxml/README.md; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for lib in viewerxml vxhost; do
  soname="$(objdump -p "$prefix/lib/lib$lib.so.$version" | awk '$1 == "SONAME" { print $2 }')"
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib SONAME is '$soname', not lib$lib.so.$major"
done

# No installed file may name a folder of the machine that built it (nor the
# prefix, which would break moving it). grep reads binaries as bytes: one pass
# over the tree finds what `strings` would show in each file.
check_no_paths() {
  local dir="$1" f
  # (The build folder may lie outside the source tree.)
  if f="$(grep -rlaF -e "$root" -e "$build" -e "$prefix" "$dir")"; then
    f="${f%%$'\n'*}"
    fail "${f#"$dir"/} holds '$(strings -a "$f" | grep -F -e "$root" -e "$build" -e "$prefix" | head -1)'"
  fi
}
check_no_paths "$prefix"
echo "   $(find "$prefix" -type f | wc -l) files, none names $root, $build or the prefix"

[ "$("$prefix/bin/vxml" --version)" = "vxml $version" ] || fail "vxml --version: $("$prefix/bin/vxml" --version)"
[ "$("$prefix/bin/vxml" version)" = "vxml $version" ] || fail "vxml version: $("$prefix/bin/vxml" version)"

echo "-- examples/consumer against the prefix alone"
cmake -S examples/consumer -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
grep -q "viewerxml_DIR:PATH=$prefix/lib/cmake/viewerxml" "$scratch/consumer/CMakeCache.txt" \
  || fail "the consumer did not find the package in the prefix"
cmake --build "$scratch/consumer" >/dev/null
libs="$(ldd "$scratch/consumer/consumer")"
grep -qF "libviewerxml.so.$major => $prefix/lib/" <<<"$libs" \
  || fail "the consumer does not load the prefix's library: $(grep viewerxml <<<"$libs")"
(cd "$scratch" && ./consumer/consumer consumer.bin >/dev/null 2>consumer.log) || fail "consumer: $(cat "$scratch/consumer.log")"
check_dump() {  # recording, then texts its dump must show
  local dump
  dump="$("$prefix/bin/vxml" dump "$1")" || fail "vxml dump $1 failed"
  shift
  for t in "$@"; do grep -qF -- "$t" <<<"$dump" || fail "the dump lacks '$t'"; done
}
check_dump "$scratch/consumer.bin" "<label>Note</label>" "example&amp;nbsp;consumer." 'name="Counts by group"' \
  'label="Group"' "creator=\"$prefix/share/viewerxml/\""

# The same program through pkg-config, for builds without CMake.
pc="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs viewerxml)"
jni="$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")/include"
# shellcheck disable=SC2086
g++ -std=c++17 examples/consumer/main.cpp -o "$scratch/consumer-pc" $pc -I"$jni" -I"$jni/linux" \
  -Wl,-rpath,"$prefix/lib"
(cd "$scratch" && ./consumer-pc consumer-pc.bin >/dev/null 2>consumer.log) || fail "consumer-pc: $(cat "$scratch/consumer.log")"
check_dump "$scratch/consumer-pc.bin" "<label>Note</label>" 'name="Counts by group"' "creator=\"$prefix/share/viewerxml/\""

echo "-- moved installation"
moved="$scratch/moved/elsewhere"
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
cp examples/looks/numbered.stt "$scratch/"
run_moved() {  # extra env assignments for the run of the scenario with $moved/bin/vxml
  (cd "$scratch" && rm -f relocated.html relocated.bin &&
   env "$@" "$moved/bin/vxml" run "$root/tests/install/relocated.json" --recording relocated.bin --log relocated.log)
}
run_moved JAVA_HOME= || fail "the moved installation cannot run the scenario: $(tail -5 "$scratch/relocated.log")"
[ -s "$scratch/relocated.html" ] || fail "no exported document"
dump="$("$moved/bin/vxml" dump "$scratch/relocated.bin")"
grep -qF "creator=\"$moved/share/viewerxml/\"" <<<"$dump" || fail "creator is not the moved resource folder"
# The look goes out as its own document (kind 2) only when it validated against the schema.
grep -qF "kind 2" <<<"$dump" || fail "no table look document: the schema was not found"
# With the resources pointed away, the look is refused and the export fails.
if run_moved VIEWERXML_DATA_DIR="$scratch/nowhere" >/dev/null 2>&1; then
  fail "VIEWERXML_DATA_DIR=nowhere still found the jar"
fi
cp -r "$moved/share/viewerxml" "$scratch/data"
run_moved VIEWERXML_DATA_DIR="$scratch/data" >/dev/null || fail "VIEWERXML_DATA_DIR did not lead to the resources"
grep -qF "creator=\"$scratch/data/\"" <<<"$("$moved/bin/vxml" dump "$scratch/relocated.bin")" \
  || fail "creator does not follow VIEWERXML_DATA_DIR"

echo "-- Debian package"
(cd "$build" && rm -f viewerxml_*.deb && cpack -G DEB >/dev/null)
deb="$(ls "$build"/viewerxml_*.deb)"
files="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
for f in ./usr/bin/vxml "./usr/lib/libviewerxml.so.$major" "./usr/lib/libvxhost.so.$version" \
         ./usr/include/viewerxml/viewerFactory.h ./usr/share/viewerxml/java/vxtables.jar \
         ./usr/share/viewerxml/schemas/tableProperties.xsd ./usr/lib/cmake/viewerxml/viewerxmlConfig.cmake \
         ./usr/lib/pkgconfig/viewerxml.pc; do
  grep -qxF -- "$f" <<<"$files" || fail "$(basename "$deb") lacks $f"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libxerces-c3.2 zlib1g libstdc++6 openjdk-17-jre-headless; do
  grep -qF "$d" <<<"$depends" || fail "$(basename "$deb") does not depend on $d: $depends"
done
dpkg-deb -x "$deb" "$scratch/deb"
prefix="$scratch/deb"  # the extracted tree must not name itself either
check_no_paths "$scratch/deb"
# The package's own tree runs as it is, as a moved installation does.
moved="$scratch/deb/usr"
run_moved || fail "the packaged vxml cannot run the scenario: $(tail -5 "$scratch/relocated.log")"
[ "$("$moved/bin/vxml" version)" = "vxml $version" ] || fail "the packaged vxml is not version $version"
echo "   $(basename "$deb"): $(wc -l <<<"$files") entries; Depends: $depends"
echo "install stage passed"
