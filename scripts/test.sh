#!/usr/bin/env bash
# Builds everything and runs every test: the core and desktop unit tests, the
# fuzz corpora, the core again under AddressSanitizer and UBSan, the front
# end's unit tests and the end-to-end tests on the real application.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=$(nproc)
werror=OFF
[[ ${CI:-} == true ]] && werror=ON

# Each stage says when it starts and how long the one before took.
stage_start=$SECONDS
step() {
  printf '\n== %s (the stage before: %ss)\n' "$*" "$((SECONDS - stage_start))"
  stage_start=$SECONDS
}
trap 'printf "\n== end (the last stage: %ss, all: %ss)\n" "$((SECONDS - stage_start))" "$SECONDS"' EXIT

step "packages"
bash scripts/install-deps.sh

step "front end: install, type-check, unit tests"
if [[ -f web/package.json ]]; then
  (cd web && { [[ -d node_modules && node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund; } \
    && npm test)
fi

step "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"

step "unit tests, fuzz corpora"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 600)

step "core under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_DESKTOP=OFF \
  -DLUMORA_WERROR=$werror >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" --timeout 900 -L 'core|fuzz')
# A clean machine's disk is small: the end-to-end downloads need room.
if [[ ${CI:-} == true ]]; then rm -rf build-asan; fi

if [[ -x tests/e2e/run.sh ]]; then
  step "end to end on the real application"
  bash tests/e2e/run.sh "$root/build"
fi
