#!/usr/bin/env bash
# Runs the wizard's browser test: Debian's chromium driven by playwright-core (installed from npm
# into the build folder; no browser is downloaded).
#   run_browser_test.sh QUILLSET_PROGRAM WORK_FOLDER
# Exit 77 (skipped) when chromium, node or npm is missing, unless QUILLSET_REQUIRE_TOOLS=1.
set -euo pipefail
program=$(realpath "${1:?quillset program}")
mkdir -p "${2:?work folder}"
work=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
chromium=${QUILLSET_CHROMIUM:-/usr/bin/chromium}
for tool in "$chromium" node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/deps.sh test installs it)"
    [ "${QUILLSET_REQUIRE_TOOLS:-0}" = 1 ] && exit 1
    exit 77
  fi
done
modules="$work/node"
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" || [ ! -d "$modules/node_modules/playwright-core" ]; then
  mkdir -p "$modules"
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --loglevel=error)
fi
sources="$work/sources-$(md5sum "$here/make_wizard_sources.sh" | cut -c1-12)"
[ -f "$sources/done" ] || "$here/make_wizard_sources.sh" "$sources"
export QUILLSET_PROGRAM=$program QUILLSET_CHROMIUM=$chromium WIZARD_NODE_MODULES="$modules/node_modules"
export WIZARD_SOURCES=$sources WIZARD_WORK="$work/run" WIZARD_SCREENSHOTS="$work/screenshots"
rm -rf "$WIZARD_WORK"
exec node "$here/wizard_flow.mjs"
