// Measures start-up under a running X server (bench/startup runs it inside
// xvfb-run): the time from spawning a program to the line on its standard
// error that says its page is up, for the application ("[js] [app] UI ready")
// and for the minimal WebKitGTK baseline ("[baseline] page ready").
//
//   node bench/startup_measure.mjs --app BIN --baseline BIN --scratch DIR [--runs N]
//
// Each measured run starts on its own copy of a warmed data folder: one start
// beforehand creates the folders, the browser storage and the caches that
// every start but the very first finds, and each run then gets a fresh copy,
// so nothing one run writes reaches the next. Both programs are treated alike;
// the application's first start on an empty folder is printed apart.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { median } from './figures.mjs';

const APP_READY = '[js] [app] UI ready';
const BASELINE_READY = '[baseline] page ready';
const READY_TIMEOUT_MS = 60000;
const EXIT_TIMEOUT_MS = 20000;

const { values } = parseArgs({
  options: {
    app: { type: 'string' },
    baseline: { type: 'string' },
    scratch: { type: 'string' },
    runs: { type: 'string', default: '7' },
  },
});
for (const key of ['app', 'baseline', 'scratch']) {
  if (!values[key]) throw new Error(`--${key} is required`);
}
const runs = Number(values.runs);
if (!Number.isInteger(runs) || runs < 1) throw new Error('--runs takes a positive whole number');

const scratch = path.resolve(values.scratch);
const home = path.join(scratch, 'home');
const env = {
  ...process.env,
  HOME: home,
  TMPDIR: path.join(scratch, 'tmp'),
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local', 'share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
};
for (const dir of [home, env.TMPDIR, env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) {
  fs.mkdirSync(dir, { recursive: true });
}

// Milliseconds from spawning `command` until `readyLine` appears on its
// standard error; then, `lingerMs` later, the program is ended (SIGTERM, which
// the application answers with its normal shutdown) and waited for, so runs
// never overlap.
function timeStart(command, args, readyLine, lingerMs = 0) {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let readyAt = null;
    let pending = '';
    let tail = '';
    const deadline = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${path.basename(command)}: no "${readyLine}" within ${READY_TIMEOUT_MS} ms\n${tail}`));
    }, READY_TIMEOUT_MS);
    let killer = null;
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      tail = (tail + chunk).slice(-4000);
      if (readyAt !== null) return;
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      if (lines.includes(readyLine)) {
        readyAt = performance.now();
        clearTimeout(deadline);
        setTimeout(() => {
          if (child.exitCode !== null || child.signalCode !== null) return;
          child.kill('SIGTERM');
          killer = setTimeout(() => child.kill('SIGKILL'), EXIT_TIMEOUT_MS);
        }, lingerMs);
      }
    });
    child.on('error', (error) => {
      clearTimeout(deadline);
      reject(error);
    });
    child.on('exit', (code, signal) => {
      clearTimeout(killer);
      if (readyAt === null) {
        clearTimeout(deadline);
        reject(new Error(`${path.basename(command)} ended (${signal ?? code}) before "${readyLine}"\n${tail}`));
        return;
      }
      resolve(readyAt - started);
    });
  });
}

const programs = {
  app: (dataDir, lingerMs) => timeStart(values.app, ['--data-dir', dataDir], APP_READY, lingerMs),
  baseline: (dataDir, lingerMs) => timeStart(values.baseline, [dataDir], BASELINE_READY, lingerMs),
};

// A session before the measured ones outlasts its first screen: what the page
// keeps for the next start (its browser storage) is written in its first
// seconds.
const WARM_UP_LINGER_MS = 4000;

// Warm-up: one start of each on its template folder (also warms the disk
// cache for both binaries and libraries).
const templates = {};
let appFirstStart = 0;
for (const name of ['app', 'baseline']) {
  templates[name] = path.join(scratch, `${name}-template`);
  const ms = await programs[name](templates[name], WARM_UP_LINGER_MS);
  if (name === 'app') appFirstStart = ms;
}

const times = { app: [], baseline: [] };
for (let i = 0; i < runs; i += 1) {
  // Alternate the order, so neither program always follows the other.
  const order = i % 2 ? ['baseline', 'app'] : ['app', 'baseline'];
  for (const name of order) {
    const dataDir = path.join(scratch, `run-${i}`, name);
    fs.cpSync(templates[name], dataDir, { recursive: true });
    times[name].push(await programs[name](dataDir));
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

const app = median(times.app);
const baseline = median(times.baseline);
const round = (ms) => ms.toFixed(0);
console.log(`app_runs_ms: ${times.app.map(round).join(' ')}`);
console.log(`baseline_runs_ms: ${times.baseline.map(round).join(' ')}`);
console.log(`app_first_start_ms: ${round(appFirstStart)}`);
console.log(`app_startup_ms: ${round(app)}`);
console.log(`baseline_startup_ms: ${round(baseline)}`);
console.log(`startup_ratio: ${(app / baseline).toFixed(2)}`);
