// The start-up sequence as a function of its steps, so that every failure path
// can be shown to end on the error screen.

export const ROOT_MISSING = 'Root element #root not found';
export const READY_DEADLINE_MS = 20000;
export const NOT_READY = 'The interface did not finish loading';

export interface BootSteps<Root> {
  hasHost(): boolean;
  hostMissingError: string;
  /** Arms listeners that need the host (visibility restoration, title-bar measures). */
  prepare(): void;
  findRoot(): Root | null;
  /**
   * Starts fetching what `render` needs (the application chunk, the desktop's
   * colour scheme) before the zoom reset is awaited, so that they travel
   * together rather than one after the other. `render` awaits them.
   */
  load(): void;
  resetZoom(): Promise<void>;
  /** Loads the application chunk and renders it; `onReady` is called once the views mounted. */
  render(root: Root, onReady: () => void, onFatal: (error: unknown) => void): Promise<void>;
  /** Called once the views mounted: logs "UI ready", removes the loading screen, shows the window. */
  ready(): void;
  /** Records the failure and shows the error screen and the window. */
  fail(error: unknown): void;
  logZoomFailure(error: unknown): void;
  schedule(fn: () => void, ms: number): void;
}

export interface Boot {
  run(): Promise<void>;
  isReady(): boolean;
}

export function createBoot<Root>(steps: BootSteps<Root>): Boot {
  let ready = false;
  let failed = false;
  const onReady = () => {
    if (ready || failed) return;
    ready = true;
    steps.ready();
  };
  const fail = (error: unknown) => {
    // After the views mounted, a late error belongs to the crash screen, not here.
    if (ready || failed) return;
    failed = true;
    steps.fail(error);
  };
  return {
    isReady: () => ready,
    async run() {
      try {
        if (!steps.hasHost()) throw new Error(steps.hostMissingError);
        steps.prepare();
        const root = steps.findRoot();
        if (!root) throw new Error(ROOT_MISSING);
        steps.load();
        try {
          await steps.resetZoom();
        } catch (error) {
          steps.logZoomFailure(error);
        }
        await steps.render(root, onReady, fail);
        steps.schedule(() => {
          if (!ready) fail(new Error(NOT_READY));
        }, READY_DEADLINE_MS);
      } catch (error) {
        fail(error);
      }
    },
  };
}
