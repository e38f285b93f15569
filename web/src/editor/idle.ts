// WebKitGTK has no requestIdleCallback. Without it the editor's background
// parser works in slices of 100 ms, each one a long task on the page's only
// thread; with this stand-in it gets slices of 25 ms, the least it takes. It must be in place
// before the editor library loads, which checks for it once.

const SLICE_MS = 30;

type IdleWindow = {
  requestIdleCallback?: (cb: (deadline: { didTimeout: boolean; timeRemaining(): number }) => void, options?: { timeout?: number }) => number;
  cancelIdleCallback?: (id: number) => void;
};

export function installIdleCallback(target: IdleWindow = globalThis as IdleWindow): void {
  if (typeof target.requestIdleCallback === 'function') return;
  target.requestIdleCallback = (cb) =>
    setTimeout(() => {
      const start = performance.now();
      cb({ didTimeout: false, timeRemaining: () => Math.max(0, SLICE_MS - (performance.now() - start)) });
    }, 1) as unknown as number;
  target.cancelIdleCallback = (id) => clearTimeout(id);
}

installIdleCallback();
