#!/usr/bin/env bash
# End-to-end tests of the real application: Xvfb (through xvfb-run), then
# WebKitWebDriver on a loopback port, then node's test runner over
# tests/e2e/*.test.mjs. Everything started here is stopped here, and every
# step has a time limit.
#
#   tests/e2e/run.sh [BUILD_DIR]        (default: build; needs BUILD_DIR/bin/lumora)
#
# LUMORA_E2E_TESTS="a.test.mjs b.test.mjs" runs only those files;
# LUMORA_E2E_COMMAND="node ..." runs that command instead of the tests, with
# the same driver, application wrapper and clean-up (bench/pdf uses it).
#
# Artifacts (the screenshot, the logs) go to BUILD_DIR/artifacts.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ ${1:-} == --inside-xvfb ]]; then
  runs=$LUMORA_E2E_RUNS
  port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
  WebKitWebDriver --port="$port" >"$runs/webdriver.log" 2>&1 &
  driver=$!
  stop_everything() {
    kill -TERM "$driver" 2>/dev/null || true
    wait "$driver" 2>/dev/null || true
    # Any application a test left running: end it by the pid its wrapper wrote.
    for pid_file in "$runs"/*/out/pid; do
      [[ -f $pid_file ]] || continue
      pid=$(<"$pid_file")
      if kill -0 "$pid" 2>/dev/null; then
        echo "e2e: stopping leftover application (pid $pid)" >&2
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
      fi
    done
  }
  trap stop_everything EXIT
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  export LUMORA_WEBDRIVER_URL="http://127.0.0.1:$port"
  cd "$here"
  # LUMORA_E2E_COMMAND runs something else against the driver (the benchmarks).
  if [[ -n ${LUMORA_E2E_COMMAND:-} ]]; then
    timeout --kill-after=10 1500 bash -c "$LUMORA_E2E_COMMAND"
    exit $?
  fi
  # LUMORA_E2E_TESTS narrows the run to some test files (names without folders).
  read -r -a files <<<"${LUMORA_E2E_TESTS:-$(cd "$here" && echo ./*.test.mjs)}"
  timeout --kill-after=10 1500 node --test --test-concurrency=1 --test-timeout=480000 "${files[@]}"
  exit $?
fi

root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[[ -d $build ]] || { echo "e2e: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
export LUMORA_BINARY=${LUMORA_BINARY:-$build/bin/lumora}
export LUMORA_E2E_ARTIFACTS=${LUMORA_E2E_ARTIFACTS:-$build/artifacts}
if [[ ! -x $LUMORA_BINARY ]]; then
  echo "e2e: no application at $LUMORA_BINARY (build the lumora target first)" >&2
  exit 2
fi
for tool in xvfb-run WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done
if [[ ! -d $here/node_modules/selenium-webdriver ]]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
# WebKitWebDriver starts the wrapper itself, so it must be executable.
[[ -x $here/app-wrapper.sh ]] || chmod +x "$here/app-wrapper.sh"
mkdir -p "$LUMORA_E2E_ARTIFACTS"
LUMORA_E2E_RUNS=$(mktemp -d "${TMPDIR:-/tmp}/lumora-e2e.XXXXXX")
export LUMORA_E2E_RUNS
status=0
xvfb-run -a -s "-screen 0 1280x800x24" bash "$here/run.sh" --inside-xvfb || status=$?
# Keep what explains a failure next to the screenshot.
cp "$LUMORA_E2E_RUNS/webdriver.log" "$LUMORA_E2E_ARTIFACTS/" 2>/dev/null || true
for run in "$LUMORA_E2E_RUNS"/*/; do
  [[ -f $run/out/stderr.log ]] && cp "$run/out/stderr.log" "$LUMORA_E2E_ARTIFACTS/$(basename "$run").stderr.log"
done
rm -rf "$LUMORA_E2E_RUNS"
exit "$status"
