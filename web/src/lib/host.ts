// The one module that talks to the desktop host. The host injects
// `window.__LUMORA__` at document start (docs/bridge.md); everything else in the
// page goes through the functions below, so a plain browser without the host
// fails here, in one place, with one message.

export interface LumoraBridge {
  readonly label: string;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  shell(op: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __LUMORA__?: LumoraBridge;
  }
}

export const HOST_MISSING_ERROR = 'The Lumora desktop host is not available (window.__LUMORA__ is missing)';

/** Shell operations of the bridge, by name (docs/bridge.md). */
export const ShellOp = {
  appVersion: 'app.version',
  windowShow: 'window.show',
  windowSetTitle: 'window.setTitle',
  windowSetZoom: 'window.setZoom',
  windowClose: 'window.close',
  dialogOpen: 'dialog.open',
  dialogSave: 'dialog.save',
  dialogAsk: 'dialog.ask',
  openerOpen: 'opener.open',
  pathHome: 'path.home',
  fsReadFile: 'fs.readFile',
  fsWriteFile: 'fs.writeFile',
  fsWriteTextFile: 'fs.writeTextFile',
  fsExists: 'fs.exists',
  fsMkdir: 'fs.mkdir',
} as const;
export type ShellOpName = (typeof ShellOp)[keyof typeof ShellOp];

function bridge(): LumoraBridge | undefined {
  // `globalThis` is `window` in the page and the test global under Vitest.
  const candidate = (globalThis as { __LUMORA__?: unknown }).__LUMORA__;
  if (candidate && typeof candidate === 'object' && typeof (candidate as LumoraBridge).invoke === 'function') {
    return candidate as LumoraBridge;
  }
  return undefined;
}

export function hasHost(): boolean {
  return bridge() !== undefined;
}

/** The window's label ("main", "window-<n>"), or "" without a host. */
export function windowLabel(): string {
  return bridge()?.label ?? '';
}

export function hostInvoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(HOST_MISSING_ERROR));
  try {
    return args === undefined ? b.invoke(command) : b.invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function hostShell(op: ShellOpName, args?: Record<string, unknown>): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(HOST_MISSING_ERROR));
  try {
    return args === undefined ? b.shell(op) : b.shell(op, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a host event; rejects when there is no host or it refuses. */
export function hostListen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(HOST_MISSING_ERROR));
  try {
    return Promise.resolve(b.listen(event, handler));
  } catch (error) {
    return Promise.reject(error);
  }
}
