import { describe, expect, it } from 'vitest';
import { createBoot, NOT_READY, READY_DEADLINE_MS, ROOT_MISSING, type BootSteps } from './boot';

interface Trace {
  failures: string[];
  readyCalls: number;
  zoomFailures: number;
  timers: { fn: () => void; ms: number }[];
}

function steps(overrides: Partial<BootSteps<string>> = {}): { steps: BootSteps<string>; trace: Trace } {
  const trace: Trace = { failures: [], readyCalls: 0, zoomFailures: 0, timers: [] };
  const base: BootSteps<string> = {
    hasHost: () => true,
    hostMissingError: 'no host',
    prepare: () => undefined,
    findRoot: () => 'root',
    load: () => undefined,
    resetZoom: async () => undefined,
    render: async (_root, onReady) => onReady(),
    ready: () => void trace.readyCalls++,
    fail: (e) => void trace.failures.push(e instanceof Error ? e.message : String(e)),
    logZoomFailure: () => void trace.zoomFailures++,
    schedule: (fn, ms) => void trace.timers.push({ fn, ms }),
  };
  return { steps: { ...base, ...overrides }, trace };
}

describe('start-up', () => {
  it('reaches the ready step exactly once', async () => {
    const { steps: s, trace } = steps({
      render: async (_r, onReady) => {
        onReady();
        onReady();
      },
    });
    await createBoot(s).run();
    trace.timers.forEach((t) => t.fn());
    expect(trace.readyCalls).toBe(1);
    expect(trace.failures).toEqual([]);
  });

  it.each<[string, Partial<BootSteps<string>>, string]>([
    ['the host bridge is missing', { hasHost: () => false }, 'no host'],
    ['the root element is missing', { findRoot: () => null }, ROOT_MISSING],
    ['the application chunk fails to load', { render: async () => Promise.reject(new Error('Failed to fetch dynamically imported module')) }, 'Failed to fetch dynamically imported module'],
    ['preparing throws', { prepare: () => { throw new Error('listen refused'); } }, 'listen refused'],
    ['a render error escapes every boundary', { render: async (_r, _ready, fatal) => fatal(new Error('render blew up')) }, 'render blew up'],
    ['the views never mount', { render: async () => undefined }, NOT_READY],
  ])('ends on the error screen when %s', async (_name, override, message) => {
    const { steps: s, trace } = steps(override);
    await createBoot(s).run();
    trace.timers.forEach((t) => t.fn());
    expect(trace.failures).toEqual([message]);
    expect(trace.readyCalls).toBe(0);
  });

  it('starts loading before the zoom reset ends, and renders only after it', async () => {
    const order: string[] = [];
    let zoomDone: () => void = () => undefined;
    const { steps: s } = steps({
      load: () => void order.push('load'),
      resetZoom: () => {
        order.push('zoom');
        return new Promise<void>((resolve) => (zoomDone = resolve));
      },
      render: async (_r, onReady) => {
        order.push('render');
        onReady();
      },
    });
    const running = createBoot(s).run();
    await Promise.resolve();
    expect(order).toEqual(['load', 'zoom']);
    zoomDone();
    await running;
    expect(order).toEqual(['load', 'zoom', 'render']);
  });

  it('goes on after a failed zoom reset', async () => {
    const { steps: s, trace } = steps({ resetZoom: async () => Promise.reject(new Error('zoom')) });
    await createBoot(s).run();
    expect(trace.zoomFailures).toBe(1);
    expect(trace.readyCalls).toBe(1);
    expect(trace.failures).toEqual([]);
  });

  it('leaves a late error after the ready step to the crash screen', async () => {
    let fatal: (e: unknown) => void = () => undefined;
    const { steps: s, trace } = steps({
      render: async (_r, onReady, onFatal) => {
        fatal = onFatal;
        onReady();
      },
    });
    await createBoot(s).run();
    fatal(new Error('later'));
    expect(trace.failures).toEqual([]);
    expect(trace.timers[0]!.ms).toBe(READY_DEADLINE_MS);
  });
});
