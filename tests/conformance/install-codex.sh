#!/usr/bin/env bash
# Installs the pinned real agent, @openai/codex from the npm registry, for the
# conformance tests. It goes into a cache folder outside the checkout and is
# reused while the installed version is the pinned one. Prints the path of
# its executable; with an argument, also writes that path to the file named.
set -euo pipefail
# The version the bridge is tested with: the one the application names.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version=$(sed -n 's/.*kTestedVersion = "\([^"]*\)".*/\1/p' "$here/../../core/agent/texts.h")
[[ -n $version ]] || { echo "no kTestedVersion in core/agent/texts.h" >&2; exit 1; }
cache=${LUMORA_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumora-tests}
dir=$cache/codex-$version
bin=$dir/node_modules/.bin/codex

installed() { [[ -x $bin ]] && [[ "$("$bin" --version 2>/dev/null)" == "codex-cli $version" ]]; }

if ! installed; then
  mkdir -p "$cache"
  staging=$(mktemp -d "$cache/codex-install-XXXXXX")
  trap 'rm -rf "$staging"' EXIT
  # --prefix also moves where npm looks for its global configuration: name the
  # machine's own, so its registry, proxy and certificates still hold.
  globalconfig=$(npm config get globalconfig)
  npm install --globalconfig "$globalconfig" --prefix "$staging" --no-audit --no-fund --no-package-lock "@openai/codex@$version" >&2
  # Swapped in whole, so an interrupted install is never taken for a good one.
  rm -rf "$dir"
  mv "$staging" "$dir"
  trap - EXIT
  installed || { echo "codex $version did not install" >&2; exit 1; }
fi
[[ $# -gt 0 ]] && { mkdir -p "$(dirname "$1")"; printf '%s\n' "$bin" > "$1"; }
printf '%s\n' "$bin"
