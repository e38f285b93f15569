// What the first screen does not show waits until it has painted: the views a
// click away (the settings, a new project, the workspace) live in chunks of
// their own, loaded one after another once the first frame is up, so that
// they still open at once; the views that appear only after a check or an
// event (the toasts, the wizards) mount then.
import { lazy, use, useState, useSyncExternalStore, type ComponentType, type LazyExoticComponent } from 'react';
import { createLogger } from './log';

const log = createLogger('app');

/** Waits past the first paint, then calls `fn`. */
export type AfterPaint = (fn: () => void) => void;

// A hidden window may never run an animation frame: the timer starts the
// loads in any case.
export const LATER_FALLBACK_MS = 300;

const browserAfterPaint: AfterPaint = (fn) => {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, LATER_FALLBACK_MS);
};

export interface Later {
  /** Registers a chunk to load after the first paint; at once when that has passed. */
  load(chunk: () => Promise<unknown>): void;
  /** The first screen is up: after its paint, the chunks load in order, one at a time. */
  firstScreenShown(): void;
  painted(): boolean;
  subscribe(listener: () => void): () => void;
}

export function createLater(afterPaint: AfterPaint = browserAfterPaint): Later {
  const queue: (() => Promise<unknown>)[] = [];
  const listeners = new Set<() => void>();
  let shown = false;
  let painted = false;
  let running = false;
  const drain = async () => {
    if (running) return;
    running = true;
    for (let chunk = queue.shift(); chunk; chunk = queue.shift()) {
      // A chunk that fails here is asked for again when its view shows, and fails there visibly.
      await chunk().catch((error: unknown) => log.warn('A chunk loaded after the first paint failed', { error: String(error) }));
    }
    running = false;
  };
  return {
    load(chunk) {
      queue.push(chunk);
      if (painted) void drain();
    },
    firstScreenShown() {
      if (shown) return;
      shown = true;
      afterPaint(() => {
        painted = true;
        for (const listener of [...listeners]) listener();
        void drain();
      });
    },
    painted: () => painted,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const later = createLater();

/** Whether the first screen has painted: views that wait for it render from then on. */
export function useFirstPaintDone(): boolean {
  return useSyncExternalStore(later.subscribe, later.painted);
}

type ViewOf<T> = T extends ComponentType<infer P> ? ComponentType<P> : never;

/**
 * The export `name` of the chunk `load` fetches, as a lazy view: the chunk
 * loads when the view first renders, or after the first paint, whichever
 * comes first.
 */
export function laterView<M, K extends keyof M>(load: () => Promise<M>, name: K): LazyExoticComponent<ViewOf<M[K]>> {
  later.load(load);
  return lazy(() => load().then((m) => ({ default: m[name] as ViewOf<M[K]> })));
}

export interface LaterModule<M> {
  /** The module. A view that reads it before it has loaded suspends, and the load starts at once. */
  read(): M;
  /** The module once it has loaded, null before: a view that shows a stand-in meanwhile leaves the load to its turn. */
  useLoaded(): M | null;
}

/**
 * A module the first screen renders from but need not parse before it shows:
 * it loads after the first paint, or as soon as a view reads it.
 */
export function laterModule<M>(load: () => Promise<M>, queue: Pick<Later, 'load'> = later): LaterModule<M> {
  let loaded: M | null = null;
  let loading: Promise<M> | null = null;
  const listeners = new Set<() => void>();
  const start = () =>
    (loading ??= load().then((m) => {
      loaded = m;
      for (const listener of [...listeners]) listener();
      return m;
    }));
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  const snapshot = () => loaded;
  queue.load(start);
  return {
    read: () => loaded ?? use(start()),
    // A hook: the caller re-renders when the module arrives.
    useLoaded: () => useSyncExternalStore(subscribe, snapshot, snapshot),
  };
}

/** True from the first time `open` is true on: a dialog's chunk loads when it first opens, then stays mounted. */
export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}
