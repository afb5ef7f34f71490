#!/usr/bin/env bash
# Charts are drawn by Vega and Vega-Lite under Node: installs Debian's nodejs
# and npm when there is no node or npm, then the pinned packages of
# host/charts with `npm ci` (again only when the lock file changed). Packages
# are checked against the lock file's hashes and none of their install scripts run.
set -euo pipefail
dir="$(cd "$(dirname "$0")/../host/charts" && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "installing: nodejs npm"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
stamp="$dir/node_modules/.installed-lock.json"
if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json"; then exit 0; fi
echo "npm ci in $dir"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$dir/package-lock.json" "$stamp"
