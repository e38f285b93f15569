// Runs one task per key at a time. A request that arrives while a pass runs
// makes the pass run once more when it ends, and shares its promise.

interface Runner {
  promise: Promise<void>;
  again: boolean;
}

const runners = new Map<string, Runner>();

export function runCoalesced(key: string, task: () => Promise<void>): Promise<void> {
  const running = runners.get(key);
  if (running) {
    running.again = true;
    return running.promise;
  }
  const runner: Runner = { promise: Promise.resolve(), again: false };
  runner.promise = (async () => {
    try {
      do {
        runner.again = false;
        await task();
      } while (runner.again);
    } finally {
      runners.delete(key);
    }
  })();
  runners.set(key, runner);
  return runner.promise;
}
